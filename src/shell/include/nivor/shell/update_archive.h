#pragma once

// Installing a checked update archive (tar, optionally gzip-compressed) in
// place of the app folder. The archive is unpacked into a new folder beside
// the app folder; it must hold bin/nivor and nothing that could reach
// outside it: no absolute or ".." paths, no hard links, no devices, and
// symbolic links only to relative targets without "..". The new folder then
// takes the app folder's name by a rename that keeps the old one until the
// new program has started; a failure at any step leaves the old folder as it
// was.
//
//   QString error;
//   if (!install_archive(archive, "/home/me/nivor", relaunch, error)) log(error);

#include <QString>

#include <cstdint>
#include <functional>

namespace nivor::shell {

// Bounds of what an archive may unpack to.
inline constexpr std::uint64_t kMaxUnpackedBytes = 2ull * 1024 * 1024 * 1024;
inline constexpr int kMaxArchiveEntries = 20000;

// Unpacks `archive` into a new work folder beside `app_folder` and checks
// it; the work folder's path, or empty with `error`. Any thread.
QString unpack_beside(const QString& archive, const QString& app_folder, QString& error);

// Swaps the work folder `unpacked` in as `app_folder`; `start(program)`
// starts the new folder's bin/nivor (detached), and false puts the old
// folder back. True when the new version is in place and started; otherwise
// `error` says why and the app folder is as it was. The work folder is gone
// afterwards in every case.
bool swap_in(const QString& unpacked, const QString& app_folder,
             const std::function<bool(const QString& program)>& start, QString& error);

// Both steps at once.
bool install_archive(const QString& archive, const QString& app_folder,
                     const std::function<bool(const QString& program)>& start, QString& error);

}  // namespace nivor::shell
