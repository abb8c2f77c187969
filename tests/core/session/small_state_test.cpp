// Own-device keys, clipboard gates, displays and the sharer's screen state.

#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/err.h>

#include "nivor/session/clipboard.h"
#include "nivor/session/displays.h"
#include "nivor/session/own_device.h"
#include "nivor/session/screen.h"

namespace nivor::session {
namespace {

using own_device::OwnPairing;

// Does not own the bytes: the key must outlive the view.
ByteView view(const own_device::DeviceKey& k) { return ByteView(k.data(), k.size()); }

// A new device key is a pair of private key, then public key. Each side combines its own private
// key with the other's public one, and the two pass opposite flags to secret(); with the same flag
// they would not agree.
TEST(OwnDevice, BothSidesDeriveTheSameSecret) {
  auto a = own_device::new_device_key();
  auto b = own_device::new_device_key();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*own_device::public_key(view(a->first)), a->second);
  auto on_a = OwnPairing::create(view(a->first), view(b->second));
  auto on_b = OwnPairing::create(view(b->first), view(a->second));
  ASSERT_TRUE(on_a && on_b);
  const auto secret = *on_a->secret(true, "s");
  EXPECT_EQ(secret, *on_b->secret(false, "s"));
  EXPECT_EQ(secret, *on_a->secret(true, "s"));
  EXPECT_NE(secret, *on_a->secret(false, "s"));
  EXPECT_NE(*on_a->secret(true, "a"), *on_a->secret(true, "b"));
  // The secret is text: 64 lower-case hex digits, which stand for 32 bytes.
  ASSERT_EQ(secret.size(), 64u);
  EXPECT_TRUE(std::all_of(secret.begin(), secret.end(),
                          [](char ch) { return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f'); }));
}

TEST(OwnDevice, WrongLengthsAndSmallOrderKeysAreRefused) {
  const Bytes short_key(31, 1), long_key(33, 1), good(32, 1), zero(32, 0);
  for (const Bytes* k : std::initializer_list<const Bytes*>{&short_key, &long_key}) {
    auto pub = own_device::public_key(*k);
    ASSERT_FALSE(pub);
    EXPECT_EQ(pub.error().protocol_text(), "a device key is 32 bytes");
    EXPECT_FALSE(OwnPairing::create(good, *k));
  }
  // The all-zero point and the point of order 2 (u = 1) both give an all-zero value.
  Bytes one(32, 0);
  one[0] = 1;
  // Both keys have the right length, so create() accepts them and the refusal comes only when the
  // secret is computed.
  for (const Bytes* other : std::initializer_list<const Bytes*>{&zero, &one}) {
    auto pairing = OwnPairing::create(good, *other);
    ASSERT_TRUE(pairing);
    // Empties the thread's error queue first, so that whatever is found below was left by
    // secret().
    ERR_clear_error();
    auto secret = pairing->secret(true, "s");
    ASSERT_FALSE(secret);
    EXPECT_EQ(secret.error().protocol_text(), "the other device's key is not usable");
    // A reason left queued would be reported as the failure of the thread's
    // next OpenSSL call.
    EXPECT_EQ(ERR_peek_error(), 0u);
  }
}

// The gate opens only if control, peer support and the switch all hold; set_enabled moves just the
// switch and returns the resulting state. That is why enabling does nothing in the first two rows.
TEST(ClipboardGate, OpensOnlyWhereTheSessionAllows) {
  struct Row {
    bool control, peer, on, enable, open_after;
  };
  const Row rows[] = {
      {false, true, true, true, false},  // view only
      {true, false, true, true, false},  // an old peer
      {true, true, true, false, false},
      {true, true, false, true, true},
  };
  for (const Row& r : rows) {
    clipboard::ClipboardGate gate(r.control, r.peer, r.on);
    EXPECT_EQ(gate.set_enabled(r.enable), r.open_after);
    EXPECT_EQ(gate.is_open(), r.open_after);
  }
  clipboard::ClipboardGate gate(true, true, true);
  // Copies share one state, so closing the gate through one holder closes it for the others.
  clipboard::ClipboardGate copy = gate;
  EXPECT_TRUE(copy.is_open());
  gate.set_enabled(false);  // the peer's ClipboardChanged {false}
  EXPECT_FALSE(copy.is_open());
}

// is_new also remembers the text it reports as new, which is why y is new once and then not. Empty
// text is never new.
TEST(ClipboardEcho, TextThatJustArrivedIsNotSentBack) {
  clipboard::ClipboardEcho echo;
  const Bytes x{'x'}, y{'y'}, empty;
  EXPECT_FALSE(echo.is_new(empty));
  echo.arrived(x);
  EXPECT_FALSE(echo.is_new(x));
  EXPECT_TRUE(echo.is_new(y));
  EXPECT_FALSE(echo.is_new(y));
  echo.arrived(empty);
  EXPECT_FALSE(echo.is_new(empty));
  // The empty arrival replaced the remembered y, so y counts as new again.
  EXPECT_TRUE(echo.is_new(y));
}

TEST(Displays, ListsAndWishes) {
  displays::DisplayList list{{{1, 1920, 1080}, {2, 1280, 1024}, {3, 800, 600}}, 2};
  auto wire = list.wire_displays();
  ASSERT_EQ(wire.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(wire[i].id, list.displays[i].id);
    EXPECT_EQ(wire[i].rotation, 0u);
  }
  wire[0].rotation = 90;
  // from_wire drops the rotation: the list equals the original although the wire entry now says
  // 90.
  EXPECT_EQ(displays::DisplayList::from_wire(wire, 2), list);

  displays::SharerDisplays sharer;
  sharer.set(list);
  // An empty list replaces the old one, and the shown id is kept as given even though no listed
  // display has it.
  sharer.set(displays::DisplayList::from_wire({}, 7));
  EXPECT_TRUE(sharer.list().displays.empty());
  EXPECT_EQ(sharer.list().shown, 7u);

  displays::DisplayWanted wanted;
  EXPECT_FALSE(wanted.display());
  wanted.show(2);
  EXPECT_EQ(wanted.display(), 2u);
  // Pausing and resuming must not lose the display chosen before.
  wanted.pause(true);
  wanted.pause(false);
  EXPECT_FALSE(wanted.paused());
  EXPECT_EQ(wanted.display(), 2u);
}

TEST(SharerScreen, ReasonsAndUpdates) {
  screen::SharerScreen s;
  EXPECT_EQ(s.admin_windows_reason(), 0u);
  s.admin_windows_out_of_reach(2);
  EXPECT_TRUE(s.admin_windows_unreachable());
  EXPECT_EQ(s.admin_windows_reason(), 2u);
  // 2 is passed through as a reason, while 7 is reported as 0.
  s.admin_windows_out_of_reach(7);
  EXPECT_EQ(s.admin_windows_reason(), 0u);

  // Writer and reader hold the same text object, so the reader sees the latest offer without being
  // told.
  auto text = std::make_shared<update_offer::OfferedText>();
  update_offer::OfferedUpdate offered(text);
  update_offer::SharerUpdate reader(text);
  EXPECT_EQ(reader.offered(), "");
  protocol_share::UpdateOffered first, second;
  first.version = "1.2";
  second.version = "1.3";
  offered.set(first);
  offered.set(second);
  EXPECT_EQ(reader.offered(), "1.3");

  update_offer::UpdateOrders orders;
  protocol_share::UpdateNow a, b;
  a.version = "1.2";
  b.version = "1.3";
  // There is room for one order: the second replaces the first, and take() empties the place.
  orders.ask(a);
  orders.ask(b);
  EXPECT_EQ(orders.take(), "1.3");
  EXPECT_FALSE(orders.take());
  orders.close();
  EXPECT_TRUE(orders.closed());
}

}  // namespace
}  // namespace nivor::session
