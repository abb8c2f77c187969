/*
 * Runs the shared channel conformance tests on the WebSocket relay factory, as instance Wss.
 */
#include "../conformance/channel_conformance.h"
#include "wss_test_support.h"

namespace nivor::transport::conformance {

INSTANTIATE_TEST_SUITE_P(Wss, ChannelConformance, ::testing::Values(transport::testing::wss_relay_factory()),
                         factory_name);

}  // namespace nivor::transport::conformance
