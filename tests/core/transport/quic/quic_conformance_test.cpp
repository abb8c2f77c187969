/*
 * Runs the shared ChannelConformance suite over QUIC connections from three factories: two direct
 * ones, the second made with false, and one for a relay.
 */
#include "../conformance/channel_conformance.h"
#include "quic_test_support.h"

namespace nivor::transport::conformance {

INSTANTIATE_TEST_SUITE_P(Quic, ChannelConformance,
                         ::testing::Values(transport::testing::quic_direct_factory(),
                                           transport::testing::quic_direct_factory(false),
                                           transport::testing::quic_relay_factory()),
                         factory_name);

}  // namespace nivor::transport::conformance
