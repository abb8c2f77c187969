#pragma once

// Device keys of this account's computers and the pairing secret two of them
// derive for a share without a join code.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "nivor/base/bytes.h"
#include "nivor/session/control_link.h"

namespace nivor::session::own_device {

using DeviceKey = std::array<std::uint8_t, 32>;

// The salt of the secret's derivation and the start of its info.
inline constexpr std::string_view kPairLabel = "kestrel-pair-key/7";

// A fresh device key and its public key.
FlowResult<std::pair<DeviceKey, DeviceKey>> new_device_key();
// The public key of `key`; Protocol "a device key is 32 bytes" for another length.
FlowResult<DeviceKey> public_key(ByteView key);

class OwnPairing {
 public:
  // Both must be 32 bytes: Protocol "a device key is 32 bytes" otherwise.
  static FlowResult<OwnPairing> create(ByteView own_key, ByteView other_public);
  ~OwnPairing();
  OwnPairing(const OwnPairing&) = default;
  OwnPairing& operator=(const OwnPairing&) = default;

  // The 64 lower-case hexadecimal digits both devices derive for the share
  // `session_id`; `sharer` tells which side this device is.
  FlowResult<std::string> secret(bool sharer, std::string_view session_id) const;

 private:
  OwnPairing() = default;
  DeviceKey own_{};
  DeviceKey other_{};
};

}  // namespace nivor::session::own_device
