/*
 * Runs the shared channel conformance tests on the in-memory factory, as the instance InMemory.
 */
#include "../conformance/channel_conformance.h"
#include "wss_test_support.h"

namespace nivor::transport::conformance {

INSTANTIATE_TEST_SUITE_P(InMemory, ChannelConformance, ::testing::Values(transport::testing::memory_factory()),
                         factory_name);

}  // namespace nivor::transport::conformance
