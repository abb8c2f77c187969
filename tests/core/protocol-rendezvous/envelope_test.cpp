/*
 * Pins down the bytes of the rendezvous Envelope and how it reads them back. One table pairs
 * messages with worked hex and is checked in both directions; the other tests feed joined or
 * hand-built bytes to decode. Those fix how repeated bodies merge, how numbers are narrowed, what
 * happens to unknown fields and which input is refused. The last tests cover the debug text, which
 * hides secrets, and clearing.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nivor/base/bytes.h"
#include "nivor/protocol_rendezvous/envelope.h"

namespace nivor::protocol_rendezvous {
namespace {

// `hex` is the exact encoding of `envelope`; `name` only labels a failing row.
struct Worked {
  std::string name;
  Envelope envelope;
  std::string hex;
};

// All four parameters are strings and the address comes second, ahead of region and URL, so
// swapped arguments would still compile. Empty ones are left out of the encoding.
Relay relay(std::string id, std::string udp = "", std::string region = "", std::string wss = "") {
  Relay r;
  r.relay_id = std::move(id);
  r.region = std::move(region);
  r.wss_url = std::move(wss);
  r.udp_address = std::move(udp);
  return r;
}

std::vector<Worked> worked_encodings() {
  std::vector<Worked> rows;
  // An id of 0 stands for no request and adds no bytes, so most rows start straight with the key
  // of their body.
  auto add = [&](std::string name, envelope::Body body, std::string hex, std::uint64_t id = 0) {
    rows.push_back({std::move(name), Envelope::of(std::move(body), id), std::move(hex)});
  };

  // Envelope and connection messages.
  rows.push_back({"empty envelope", Envelope{}, ""});
  {
    Hello h;
    h.protocol_major = 1;
    h.protocol_minor = 4;
    // 08 01 is field 1, the request id. 52 is 10 * 8 + 2, so field 10 with a length, followed by
    // the 4 bytes 08 01 10 04 for major 1 and minor 4.
    add("Hello 1.4 as request 1", h, "0801520408011004", 1);
    h.app_version = "0.1.0";
    h.platform = "linux";
    h.access_token = "tok";
    h.install_id = "00112233445566778899aabbccddeeff";
    h.new_install = true;
    h.install_source = "deb";
    // Reuses `h`, so the version numbers stay set. Request 300 becomes ac 02 (44 + 2 * 128), and
    // the body is 0x40 = 64 bytes long. The install id travels as 32 characters of text, not as 16
    // raw bytes.
    add("Hello with every field", h,
        "08ac025240080110041a05302e312e3022056c696e75782a03746f6b322030303131323233333434353536"
        "3637373838393961616262636364646565666638014203646562",
        300);
  }
  {
    HelloOk ok;
    ok.server_time_ms = 1'700'000'000'000;
    ok.relays = {relay("r1", "r1:3478", "eu", "wss://r1/"), relay("r2")};
    ok.protocol_minor = 4;
    // The second relay takes only 12 04 0a 02 72 32: its empty region, URL and address are not
    // written. Both relays repeat the key 12, in list order.
    add("HelloOk with two relays", ok,
        "5a2d0880d095ffbc31121c0a027231120265751a097773733a2f2f72312f220772313a3334373812040a02"
        "72321804");
  }
  // Code 0 is not written, but the body itself is: 62 00 still says that this is an Error, unlike
  // the empty envelope above.
  add("Error Unspecified", Error{}, "6200");
  {
    Error busy;
    busy.code = ErrorCode::Busy;
    add("Error Busy", busy, "62020803");
  }
  // Field numbers from 16 up need a key of two bytes: a2 04 is 34 + 4 * 128 = 546, which is field
  // 68 with wire type 2.
  add("SessionActive with empty join id", SessionActive{}, "a20400");
  {
    RelayLatency l;
    l.relay_id = "r1";
    l.round_trip_ms = 42;
    add("RelayLatency", l, "b203060a027231102a");
  }
  {
    PeerMessage m;
    m.join_id = "j";
    m.data = {1, 2};
    add("PeerMessage", m, "9203070a016a12020102");
  }
  {
    PeerLeft left;
    left.join_id = "j";
    left.reason = static_cast<PeerLeftReason>(7);
    add("PeerLeft with reason 7", left, "9a03050a016a1007");
    left.reason = static_cast<PeerLeftReason>(-1);
    // A negative enum is widened to 64 bits before it is written, so -1 takes ten varint bytes and
    // the body grows from 5 to 14 bytes.
    add("PeerLeft with reason -1", left, "9a030e0a016a10ffffffffffffffffff01");
  }
  {
    SessionEnded e;
    e.join_id = "j";
    add("SessionEnded", e, "c203030a016a");
    SessionTerminate t;
    t.join_id = "j";
    t.reason = TerminateReason::NotMe;
    add("SessionTerminate NotMe", t, "d203050a016a1003");
  }

  // Share and join messages.
  add("RegisterShare ordinary", RegisterShare{}, "a20100");
  {
    RegisterShare r;
    r.ask_id = "a";
    add("RegisterShare for an ask", r, "a201030a0161");
    ShareRegistered s;
    s.session_id = "s";
    s.expires_at_ms = 1000;
    s.resume_token = "t";
    // 1000 is written as e8 07, low seven bits first: 104 + 7 * 128.
    add("ShareRegistered", s, "aa01090a017310e8071a0174");
  }
  add("RequestBackupCode", RequestBackupCode{}, "b20100");
  {
    BackupCodeIssued b;
    b.prefix = "12345";
    add("BackupCodeIssued", b, "ba01070a053132333435");
    ResumeShare r;
    r.session_id = "s";
    r.resume_token = "t";
    add("ResumeShare", r, "c201060a0173120174");
  }
  add("CancelShare", CancelShare{}, "ca0100");
  {
    JoinRequested j;
    j.join_id = "j";
    j.route = JoinRoute::Code;
    add("JoinRequested by code", j, "d201050a016a1002");
    ApproveAccess a;
    a.join_id = "j";
    a.permission = AccessPermission::Control;
    add("ApproveAccess Control", a, "da01050a016a1002");
    RejectAccess r;
    r.join_id = "j";
    add("RejectAccess", r, "e201030a016a");
    VoidRoute v;
    v.route = JoinRoute::Link;
    add("VoidRoute Link", v, "ea01020801");
    add("VoidRoute Unspecified", VoidRoute{}, "ea0100");
    ReleaseReservation rr;
    rr.join_id = "j";
    add("ReleaseReservation", rr, "f201030a016a");
    ReportFirstFrame f;
    f.join_id = "j";
    add("ReportFirstFrame", f, "fa01030a016a");
  }
  {
    JoinByLink l;
    l.session_id = "s";
    add("JoinByLink", l, "c202030a0173");
    JoinByCode c;
    c.prefix = "12345";
    add("JoinByCode", c, "ca02070a053132333435");
    JoinAccepted a;
    a.join_id = "j";
    add("JoinAccepted", a, "d202030a016a");
    CancelJoin cj;
    cj.join_id = "j";
    add("CancelJoin", cj, "da02030a016a");
  }
  {
    SessionGrant g;
    g.join_id = "j";
    g.relay = relay("r", "h:1");
    g.relay_ticket = {1, 2};
    g.max_file_bytes = 2'147'483'648ULL;
    // 2^31 needs five varint bytes, 80 80 80 80 08, because 8 * 2^28 = 2^31. It would not fit a
    // signed 32-bit number.
    add("SessionGrant with relay", g, "a203170a016a12080a01722203683a311a020102388080808008");
    add("SessionGrant empty", SessionGrant{}, "a20300");
    SessionGrant empty_relay;
    empty_relay.relay = Relay{};
    // An empty relay is written as 12 00 and must come back as present; the row above has no relay
    // at all. The two must not be mixed up in either direction.
    add("SessionGrant with an empty relay", empty_relay, "a203021200");
  }
  {
    Candidates c;
    c.join_id = "j";
    c.addresses = {"1.2.3.4:5", ""};
    // An empty string in a list is written as 12 00, since leaving it out would change the number
    // of entries. A single empty string field is omitted instead.
    add("Candidates with an empty entry", c, "aa03100a016a1209312e322e332e343a351200");
    ReportPath p;
    p.join_id = "j";
    p.path = MediaPath::QuicRelay;
    add("ReportPath QuicRelay", p, "ba03050a016a1002");
  }

  // Own-device messages.
  {
    WatchOwnDevices w;
    w.can_be_asked = true;
    add("WatchOwnDevices asked", w, "e203020801");
    add("WatchOwnDevices not asked", WatchOwnDevices{}, "e20300");
    OwnDevicesOnline o;
    o.device_ids = {"a", "b"};
    add("OwnDevicesOnline", o, "ea03060a01610a0162");
    add("OwnDevicesOnline empty", OwnDevicesOnline{}, "ea0300");
    AskOwnDevice ask;
    ask.device_id = "d";
    add("AskOwnDevice", ask, "f203030a0164");
    OwnDeviceAsked asked;
    asked.ask_id = "a";
    asked.from_device_id = "d";
    add("OwnDeviceAsked", asked, "fa03060a0161120164");
    DeclineOwnAsk decline;
    decline.ask_id = "a";
    add("DeclineOwnAsk", decline, "8204030a0161");
    OwnDeviceShared shared;
    shared.session_id = "s";
    add("OwnDeviceShared", shared, "8a04030a0173");
    OwnDeviceNotice n;
    n.entry_id = "e";
    n.kind = OwnDeviceNoticeKind::NotMe;
    n.from_device_id = "f";
    n.to_device_id = "t";
    // The ids are different letters so that swapping sender and receiver would change the bytes.
    add("OwnDeviceNotice NotMe", n, "aa040b0a016510041a0166220174");
  }
  return rows;
}

TEST(Envelope, WorkedEncodingsBothWays) {
  for (const auto& row : worked_encodings()) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = row.envelope.encode_to_vec();
    EXPECT_EQ(to_hex(bytes), row.hex);
    // encoded_len has to agree with what is really written, because the buffer is sized from it
    // and a nested message's length goes out ahead of its content.
    EXPECT_EQ(row.envelope.encoded_len(), bytes.size());
    EXPECT_EQ(bytes.capacity(), bytes.size());  // one allocation of the exact size

    // Decodes the worked hex instead of the bytes just produced, so that a mistake made alike in
    // encoder and decoder cannot cancel itself out.
    auto decoded = Envelope::decode(from_hex(row.hex));
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_EQ(*decoded, row.envelope);
  }
}

TEST(Envelope, EveryBodyKindHasItsTag) {
  // Each kind, empty, encodes as its own key and length 0 and comes back as
  // the same kind: a wrong tag in the table would pair two kinds up.
  std::vector<std::string> seen;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (
        [&] {
          using B = std::variant_alternative_t<I + 1, envelope::Body>;
          // I + 1 skips the variant's first alternative, which stands for having no body.
          const Envelope e = Envelope::of(B{});
          const Bytes bytes = e.encode_to_vec();
          const std::string hex = to_hex(bytes);
          // The last byte is the length, and a default-made body has nothing to write.
          EXPECT_EQ(bytes.back(), 0) << hex;
          for (const auto& other : seen) EXPECT_NE(hex, other);
          seen.push_back(hex);
          auto back = Envelope::decode(bytes);
          // Inside the inner lambda a failed ASSERT leaves only this kind's check; the remaining
          // kinds still run.
          ASSERT_TRUE(back);
          EXPECT_TRUE(std::holds_alternative<B>(back->body)) << hex;
        }(),
        ...);
  }(std::make_index_sequence<envelope::kBodyKinds>{});
  // Written as a number so that adding or removing a body kind also has to be done knowingly here.
  EXPECT_EQ(seen.size(), 35u);
}

TEST(Envelope, HelloOkBodiesMerge) {
  // Two HelloOk bodies: relays of both in order, the later time and minor
  // where the later one has them.
  HelloOk first;
  first.server_time_ms = 1000;
  first.relays = {relay("a")};
  first.protocol_minor = 3;
  HelloOk second;
  second.server_time_ms = 2000;
  second.relays = {relay("b"), relay("c")};
  Bytes bytes = Envelope::of(first).encode_to_vec();
  const Bytes more = Envelope::of(second).encode_to_vec();
  // Joining two encodings gives valid input again: the same key simply occurs twice, and the
  // decoder has to merge the second body into the first.
  bytes.insert(bytes.end(), more.begin(), more.end());

  auto decoded = Envelope::decode(bytes);
  ASSERT_TRUE(decoded);
  const auto* ok = std::get_if<HelloOk>(&decoded->body);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->server_time_ms, 2000);
  EXPECT_EQ(ok->protocol_minor, 3u);  // absent from the second body: kept
  ASSERT_EQ(ok->relays.size(), 3u);
  EXPECT_EQ(ok->relays[0].relay_id, "a");
  EXPECT_EQ(ok->relays[1].relay_id, "b");
  EXPECT_EQ(ok->relays[2].relay_id, "c");
}

TEST(Envelope, MergesAndReplacesBodies) {
  // Different kinds: the later one wins.
  auto two_kinds = Envelope::decode(from_hex("62020803" "d202030a016a"));
  ASSERT_TRUE(two_kinds);
  ASSERT_TRUE(std::holds_alternative<JoinAccepted>(two_kinds->body));
  // The Error that came first leaves nothing behind; only the JoinAccepted remains.
  EXPECT_EQ(std::get<JoinAccepted>(two_kinds->body).join_id, "j");

  // Same kind with a nested message: the relay merges field by field.
  auto merged = Envelope::decode(from_hex("a203080a016a12030a0172"  // join j, relay {id r}
                                          "a20307" "12052203683a31"  // relay {udp h:1}
                                          "a20304" "380a3805"));     // max 10, then 5
  ASSERT_TRUE(merged);
  const auto& g = std::get<SessionGrant>(merged->body);
  EXPECT_EQ(g.join_id, "j");
  // The id comes from the first piece and the address from the second, so a decoder that made a
  // new relay for each occurrence would lose the id.
  ASSERT_TRUE(g.relay);
  EXPECT_EQ(g.relay->relay_id, "r");
  EXPECT_EQ(g.relay->udp_address, "h:1");
  EXPECT_EQ(g.max_file_bytes, 5u);

  // request_id: the last occurrence counts; it may come after the body.
  auto ids = Envelope::decode(from_hex("0801" "6200" "0807"));
  ASSERT_TRUE(ids);
  EXPECT_EQ(ids->request_id, 7u);
  EXPECT_TRUE(std::holds_alternative<Error>(ids->body));
}

TEST(Envelope, OpenNumbersAndUnknownFields) {
  // A uint32 given 2^32 + 5 keeps the low 32 bits.
  auto latency = Envelope::decode(from_hex("b203" "06" "10" "8580808010"));
  ASSERT_TRUE(latency);
  // 85 80 80 80 10 is 5 + 16 * 2^28, so 2^32 + 5.
  EXPECT_EQ(std::get<RelayLatency>(latency->body).round_trip_ms, 5u);

  // An enum keeps the low 32 bits as a signed number.
  auto minus = Envelope::decode(from_hex("6206" "08" "feffffff0f"));  // 2^32 - 2
  ASSERT_TRUE(minus);
  // 2^32 - 2 read as a signed 32-bit number is -2. This is the five-byte form; the ten-byte form
  // that the encoder writes is covered by the PeerLeft row with reason -1.
  EXPECT_EQ(std::get<Error>(minus->body).code, static_cast<ErrorCode>(-2));

  // Error codes outside the enumeration survive decoding and re-encoding, and
  // read as Unspecified.
  auto twelve = Envelope::decode(from_hex("6202080c"));
  ASSERT_TRUE(twelve);
  const auto& error = std::get<Error>(twelve->body);
  EXPECT_EQ(static_cast<int>(error.code), 12);
  // The field keeps the number as received, and read_code() maps it when asked. Code that acts on
  // an error should use read_code(); code that passes it on keeps the 12.
  EXPECT_EQ(error.read_code(), ErrorCode::Unspecified);
  EXPECT_EQ(to_hex(twelve->encode_to_vec()), "6202080c");
  Error busy;
  busy.code = ErrorCode::Busy;
  EXPECT_EQ(busy.read_code(), ErrorCode::Busy);

  // Fields the schema does not define are skipped by their wire type and not
  // kept: tag 13 and 57 between body tags, 2 and 100 beyond, every wire type,
  // at the top and inside a body.
  const std::string unknown =
      "6801"                  // 13, varint
      "c90301020304050607" "08"  // 57, fixed64
      "12" "03" "616263"      // 2, length-delimited
      "a3060801a406"          // 100, group holding a varint
      "ed06" "01020304";      // 109, fixed32
  // The body is 8 bytes long: the relay id, the unknown field 68 01 and the latency. The unknown
  // field sits between the two known ones, so reading has to go on correctly after it.
  auto skipped = Envelope::decode(from_hex(unknown + "0801" + "b203" "08" "0a027231" "6801" "102a"));
  ASSERT_TRUE(skipped) << skipped.error().message();
  EXPECT_EQ(skipped->request_id, 1u);
  // The body shrinks from 8 to 6 bytes because the unknown field is not written again.
  EXPECT_EQ(to_hex(skipped->encode_to_vec()), "0801b203060a027231102a");
  auto only_unknown = Envelope::decode(from_hex(unknown));
  ASSERT_TRUE(only_unknown);
  // Input made only of unknown fields is valid and gives the same result as empty input.
  EXPECT_FALSE(only_unknown->has_body());
  EXPECT_TRUE(only_unknown->encode_to_vec().empty());
}

// Gives `depth` start keys and then as many end keys, balanced and with nothing inside, at 4 bytes
// a level. a3 06 is 35 + 6 * 128 = 803: tag 100 with wire type 3; the end key is one higher.
std::string nested_groups(int depth) {
  std::string hex;
  for (int i = 0; i < depth; ++i) hex += "a306";  // start group, tag 100
  for (int i = 0; i < depth; ++i) hex += "a406";  // end group, tag 100
  return hex;
}

TEST(Envelope, DecodeFailures) {
  struct Row {
    std::string name;
    std::string hex;
  };
  // Pieces are split where the point of a row lies. In "field overruns its body" the body has 3
  // bytes, but the string inside claims one more; the 31 that follows belongs to the envelope and
  // must not be borrowed. A tenth varint byte may hold only 1, since nine bytes already carry 63
  // of the 64 bits.
  const std::vector<Row> rows{
      {"body tag as varint", "6000"},
      {"request_id as length-delimited", "0a0100"},
      {"string with invalid UTF-8", "b203040a02c328"},
      {"surrogate in a string", "b203050a03eda080"},
      {"body length past the end", "b20307" "0a027231"},
      {"unknown field past the end", "12056162"},
      {"field overruns its body", "b203030a0272" "31"},
      {"varint running out", "08ff"},
      {"varint of 11 bytes", "08ffffffffffffffffffff01"},
      {"tenth varint byte above 1", "08ffffffffffffffffff02"},
      {"key above 2^32-1", "808080801000"},
      {"wire type 6", "0e"},
      {"wire type 7", "0f"},
      {"tag 0", "0001"},
      {"group end without a group", "a406"},
      {"group end of another tag", "a306ac06"},
      {"group never ended", "a3060801"},
      {"group end inside a body", "b20302a406"},
      {"fixed64 running out", "c903010203"},
      {"101 nested groups", nested_groups(101)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const Bytes bytes = from_hex(row.hex);
    // Empty input is a valid envelope, so a row without bytes would test nothing.
    ASSERT_FALSE(bytes.empty());
    EXPECT_FALSE(Envelope::decode(bytes));
  }

  // The nesting budget is 100 levels below the envelope: a body takes one.
  auto in_body = [](int groups) {
    // Puts the groups into a RelayLatency body, where their tag is unknown as well and they are
    // skipped.
    const Bytes inner = from_hex(nested_groups(groups));
    Bytes bytes = from_hex("b203");
    // The length has to be a real varint: 99 groups take 396 bytes, more than one length byte can
    // express.
    wire::append_varint(bytes, inner.size());
    bytes.insert(bytes.end(), inner.begin(), inner.end());
    return bytes;
  };
  // Exactly at the limit; the row with 101 groups above is the first one past it.
  EXPECT_TRUE(Envelope::decode(from_hex(nested_groups(100))));
  EXPECT_TRUE(Envelope::decode(in_body(99)));
  // 100 groups and the body around them make 101 levels, so the count has to carry on into a body
  // and not start again there.
  EXPECT_FALSE(Envelope::decode(in_body(100)));
}

TEST(Envelope, DebugText) {
  Hello hello;
  hello.protocol_major = 1;
  hello.access_token = "secret-token";
  const std::string hello_text = Envelope::of(hello, 1).debug_text();
  EXPECT_EQ(hello_text.find("secret-token"), std::string::npos);
  // The field is still named, so a log shows that a token was part of the message without showing
  // it.
  EXPECT_NE(hello_text.find("access_token: <redacted>"), std::string::npos);
  // rfind with position 0 can match only at the start, which makes this a test for a prefix.
  EXPECT_EQ(hello_text.rfind("Envelope { request_id: 1, body: Hello(Hello { protocol_major: 1", 0), 0u)
      << hello_text;

  SessionGrant grant;
  grant.join_id = "j";
  grant.relay_ticket = {0xde, 0xad};
  const std::string grant_text = grant.debug_text();
  // Unlike the encoding, the text lists fields that are unset or zero too. The ticket is hidden
  // although it is bytes and not a string.
  EXPECT_EQ(grant_text,
            "SessionGrant { join_id: \"j\", relay: None, relay_ticket: <redacted>, "
            "max_file_bytes: 0 }");

  Error busy;
  busy.code = ErrorCode::Busy;
  EXPECT_EQ(busy.debug_text(), "Error { code: Busy }");
  PeerLeft left;
  left.reason = static_cast<PeerLeftReason>(7);
  // A reason without a name prints as its plain number instead of being dropped or replaced.
  EXPECT_EQ(left.debug_text(), "PeerLeft { join_id: \"\", reason: 7 }");
  PeerMessage message;
  message.data = {1, 255};
  // Ordinary bytes print as decimal numbers; only the secret fields are hidden.
  EXPECT_EQ(message.debug_text(), "PeerMessage { join_id: \"\", data: [1, 255] }");
  OwnDevicesOnline online;
  online.device_ids = {"a", "b"};
  EXPECT_EQ(online.debug_text(), "OwnDevicesOnline { device_ids: [\"a\", \"b\"] }");
  OwnDeviceNotice notice;
  notice.kind = static_cast<OwnDeviceNoticeKind>(9);
  EXPECT_NE(notice.debug_text().find("kind: 9"), std::string::npos);
  EXPECT_EQ(Envelope{}.debug_text(), "Envelope { request_id: 0, body: None }");
  // A body without fields prints as its bare name.
  EXPECT_EQ(CancelShare().debug_text(), "CancelShare");
  // The kind appears twice: once as the name of the alternative and once as the text of the body
  // itself.
  EXPECT_EQ(Envelope::of(RequestBackupCode(), 4).debug_text(),
            "Envelope { request_id: 4, body: RequestBackupCode(RequestBackupCode) }");
}

TEST(Envelope, ClearResetsEverything) {
  // The HelloOk row with two relays, with request id 1 put in front.
  auto e = Envelope::decode(from_hex("0801" "5a2d0880d095ffbc31121c0a027231120265751a097773733a2f2f"
                                     "72312f220772313a3334373812040a0272321804"));
  ASSERT_TRUE(e);
  // A copy, so clearing it leaves the envelope's own body in place for the second half of the
  // test.
  HelloOk ok = std::get<HelloOk>(e->body);
  ok.clear();
  EXPECT_EQ(ok.server_time_ms, 0);
  EXPECT_TRUE(ok.relays.empty());
  EXPECT_EQ(ok.protocol_minor, 0u);
  e->clear();
  EXPECT_EQ(e->request_id, 0u);
  EXPECT_FALSE(e->has_body());
  // Comparing with a fresh envelope also covers state that the checks above do not name.
  EXPECT_EQ(*e, Envelope{});
}

}  // namespace
}  // namespace nivor::protocol_rendezvous
