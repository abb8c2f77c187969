/*
 * Checks the file helpers that need no second peer: names, the quarantine mark, error texts,
 * refusal reasons, the check for free room and the clean-up of partial files. Most tests compare
 * exact results for chosen inputs, since other programs or the peer see these values. The clean-up
 * test works on a real temporary folder and depends on its order: start a record, create
 * destinations, stop, change the folder, then start again and see what is gone.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "nivor/session/files.h"

namespace nivor::session::files {
namespace {

struct NameCase {
  std::string in;
  std::string out;
};

TEST(CleanFileName, MakesOneSafeName) {
  const std::string three(100, 'x');
  // Only the last path part counts, after either slash, so "dir/" leaves nothing and becomes
  // "file". Control characters turn into one "_" each, even the two-byte one, while the direction
  // and zero-width marks vanish. Device names are matched without regard to case and up to the
  // first dot, even with a space before it; COM10 is not one of them.
  const NameCase cases[] = {
      {"../../etc/passwd", "passwd"},
      {"C:\\Users\\x\\evil.exe", "evil.exe"},
      {"dir/", "file"},
      {"a<b>c:d\"e|f?g*h.txt", "a_b_c_d_e_f_g_h.txt"},
      {"tab\there\nx", "tab_here_x"},
      {"ab\u202Ecd\u200Bef.txt", "abcdef.txt"},
      {" .. hidden. ", "hidden"},
      {"....", "file"},
      {"", "file"},
      {"con.txt", "_con.txt"},
      {"Com1.tar.gz", "_Com1.tar.gz"},
      {"nul .txt", "_nul .txt"},
      {"COM10.txt", "COM10.txt"},
      {"console.txt", "console.txt"},
      {"CON", "_CON"},
      {"\x7f\xc2\x85x", "__x"},
  };
  for (const NameCase& c : cases) EXPECT_EQ(clean_file_name(c.in), c.out) << c.in;
}

TEST(CleanFileName, LongNamesAreCutOnCharacterBoundaries) {
  // 296 + 4 = 300 bytes go in. The extension is kept and the stem gives way: 251 + 4 = 255.
  EXPECT_EQ(clean_file_name(std::string(296, 'a') + ".pdf"), std::string(251, 'a') + ".pdf");
  // 279 + 1 + 20 = 300 bytes. An extension this long is not kept, so the name is simply cut after
  // 255 bytes, all of them from the stem.
  const std::string no_ext = std::string(279, 'b') + "." + std::string(20, 'c');
  EXPECT_EQ(clean_file_name(no_ext), no_ext.substr(0, 255));
  std::string threes;
  for (int i = 0; i < 100; ++i) threes += "\u20ac";  // 3 bytes each
  // 85 characters of 3 bytes fill the 255 exactly.
  EXPECT_EQ(clean_file_name(threes).size(), 255u);
  std::string twos;
  for (int i = 0; i < 150; ++i) twos += "\u00e9";  // 2 bytes each
  // 255 is odd, so 127 characters of 2 bytes fit and the last byte stays free rather than holding
  // half a character.
  EXPECT_EQ(clean_file_name(twos).size(), 254u);
  // Room for the partial suffix and " (999)" in one file name.
  const std::string stored = shorten_name(clean_file_name(std::string(296, 'a') + ".pdf"), kStoredNameBytes);
  EXPECT_EQ(stored, std::string(kStoredNameBytes - 4, 'a') + ".pdf");
  EXPECT_LE(numbered_name(stored + std::string(kPartSuffix), 999).size(), kNameBytes);
}

TEST(NumberedName, PutsTheNumberBeforeTheLastExtension) {
  EXPECT_EQ(numbered_name("photo.jpg", 1), "photo (1).jpg");
  EXPECT_EQ(numbered_name("notes", 3), "notes (3)");
  EXPECT_EQ(numbered_name("photo.jpg", 0), "photo.jpg");
  EXPECT_EQ(numbered_name("report.tar.gz", 2), "report.tar (2).gz");
  EXPECT_EQ(numbered_name(".profile", 1), ".profile (1)");
  // The partial suffix counts as the last extension, so the number lands after ".txt" and not
  // before it.
  EXPECT_EQ(numbered_name("a.txt.nivor-part", 1), "a.txt (1).nivor-part");
}

TEST(QuarantineValue, HexSecondsBetweenFlagsAndAgent) {
  // The time is padded to eight hex digits, so the whole mark has a fixed length of 5 + 8 + 7 = 20
  // characters. A time before 1970 is written as zero.
  EXPECT_EQ(quarantine_value(1'797'292'800), "0081;6b208300;Nivor;");
  EXPECT_EQ(quarantine_value(255), "0081;000000ff;Nivor;");
  EXPECT_EQ(quarantine_value(-5), "0081;00000000;Nivor;");
}

TEST(OfferErrorText, FixedTexts) {
  EXPECT_EQ(offer_error_text(OfferError::Off), "files cannot be sent in this session");
  EXPECT_EQ(offer_error_text(OfferError::Busy), "another batch is still on its way");
  EXPECT_EQ(offer_error_text(OfferError::Ended), "the session is over");
}

TEST(DeclineReasonWire, MapsBothWays) {
  using R = protocol_share::FileAnswerReason;
  EXPECT_EQ(decline_to_wire(DeclineReason::Declined), R::Declined);
  EXPECT_EQ(decline_to_wire(DeclineReason::Busy), R::Busy);
  // A reason that is missing or not known here still counts as a refusal, so it is read as a plain
  // Declined.
  EXPECT_EQ(decline_from_wire(R::Unspecified), DeclineReason::Declined);
  EXPECT_EQ(decline_from_wire(R::NoSpace), DeclineReason::NoSpace);
  EXPECT_EQ(decline_from_wire(static_cast<R>(7)), DeclineReason::Declined);
}

TEST(CheckRoom, RefusesWhatTheFolderCannotHold) {
  const std::string here = ::testing::TempDir();
  EXPECT_EQ(check_room(here, {{"a", 1}, {"b", 0}}), std::nullopt);
  // The sum is 2^63, which fits an unsigned 64-bit number but would turn negative in a signed one
  // and then seem to fit.
  EXPECT_EQ(check_room(here, {{"a", std::uint64_t{1} << 62}, {"b", std::uint64_t{1} << 62}}), DeclineReason::NoSpace);
  // A folder whose free room cannot be read is treated as having none.
  EXPECT_EQ(check_room(here + "/no/such/folder", {{"a", 1}}), DeclineReason::NoSpace);
}

// The next start after a receiver was killed mid-transfer: what it left
// under a partial name goes; nothing it did not make, nothing it finished.
TEST(PartialRecord, TheNextStartRemovesOnlyThePartialFilesThisAppLeft) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("nivor-partials-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "in");
  const std::string record = (dir / "state" / "partial-files").string();
  const auto touch = [](const fs::path& path) { std::ofstream(path) << "x"; };
  // Neither the record nor its "state" folder exists yet. That counts as zero files removed;
  // nullopt is kept for a record that another holder has locked.
  ASSERT_EQ(partial_record::start(record), std::optional<std::size_t>(0));

  // Cut by the process's end: never finished, never removed.
  auto cut = SaveTo::in_folder((dir / "in").string(), "report.pdf");
  ASSERT_TRUE(cut.has_value());
  // Finished: under its final name.
  auto done = SaveTo::in_folder((dir / "in").string(), "done.txt");
  ASSERT_TRUE(done.has_value());
  ASSERT_TRUE(done->finish(true).has_value());
  // Replaced by another file at the same path after the process ended.
  auto replaced = SaveTo::in_folder((dir / "in").string(), "photo.jpg");
  ASSERT_TRUE(replaced.has_value());
  // Someone else's file with our suffix.
  touch(dir / "in" / "notes.txt.nivor-part");

  partial_record::stop();  // the process ends
  // The new file is made elsewhere and renamed over the old one. Writing to the partial path
  // directly would keep the same file, and the clean-up would rightly remove it.
  touch(dir / "in" / "other");
  fs::rename(dir / "in" / "other", dir / "in" / "photo.jpg.nivor-part");

  // A copy started while another holds the record leaves everything.
  {
    // A flock lock belongs to the open file, so a second open conflicts even inside one process.
    // There is no O_CREAT, so the earlier start() must have left the lock file in place.
    const int held = ::open((record + ".lock").c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(partial_record::start(record), std::nullopt);
    ::close(held);
  }
  EXPECT_TRUE(fs::exists(dir / "in" / "report.pdf.nivor-part"));

  // Only report.pdf counts: done.txt was finished, the photo's path now holds another file, and
  // notes.txt was never recorded.
  EXPECT_EQ(partial_record::start(record), std::optional<std::size_t>(1));
  EXPECT_FALSE(fs::exists(dir / "in" / "report.pdf.nivor-part"));
  EXPECT_TRUE(fs::exists(dir / "in" / "done.txt"));
  EXPECT_TRUE(fs::exists(dir / "in" / "photo.jpg.nivor-part"));
  EXPECT_TRUE(fs::exists(dir / "in" / "notes.txt.nivor-part"));
  // Once removed, never again: the new record is empty.
  partial_record::stop();
  EXPECT_EQ(partial_record::start(record), std::optional<std::size_t>(0));
  partial_record::stop();
  fs::remove_all(dir);
}

}  // namespace
}  // namespace nivor::session::files
