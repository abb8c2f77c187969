#pragma once

#include "nivor/bridge/entry/values.h"
#include "nivor/transport/flow_error.h"

namespace nivor::bridge::api {

// A session failure as the UI program sees it: service codes by name
// (not-available, busy, sign-in-required, rate-limited, update-required;
// other codes Unexpected), a lost connection or I/O error Network, a secure
// failure NotAvailable, a protocol fault Unexpected, the rest by name.
ShareFailure share_failure_from(const transport::FlowError& error);

}  // namespace nivor::bridge::api
