#pragma once

// The install facts the core passes to the rendezvous service: an id made
// once per installation, whether no share of this screen was approved yet,
// and where the application came from (always empty here).

#include <QString>

#include <expected>
#include <memory>

#include "nivor/ui/host.h"
#include "services_core.h"

namespace nivor::ui {

inline constexpr const char* kInstallIdKey = "install_id";
inline constexpr const char* kInstallNewKey = "install_new";
inline constexpr const char* kInstallSourceKey = "install_source";
// Bytes of randomness in an install id (twice as many hex digits).
inline constexpr int kInstallIdBytes = 16;

inline constexpr const char* kInstallFactsNotStored = "storing the install facts failed";
inline constexpr const char* kNoSystemRandomness = "no system randomness";

class InstallFacts {
 public:
  // Reads the facts, making them on the first start, and hands them to the
  // core. The loaded object is the process-wide one until it is destroyed.
  // Fails when the store refuses a write or randomness is missing; a
  // failure of the core's call goes to the caller as it comes.
  static std::expected<std::unique_ptr<InstallFacts>, QString> load(PreferenceStore& preferences, ServicesCore& core);
  // The loaded object, or null.
  static InstallFacts* current();

  ~InstallFacts();
  InstallFacts(const InstallFacts&) = delete;
  InstallFacts& operator=(const InstallFacts&) = delete;

  const QString& id() const { return id_; }
  bool isNew() const { return is_new_; }
  const QString& source() const { return source_; }

  // Ends the new-install state: the first call stores false and tells the
  // core again; later calls do nothing. False when the store refused.
  bool approvedSession();

 private:
  InstallFacts(PreferenceStore& preferences, ServicesCore& core);
  void read();
  void send() const;

  PreferenceStore& preferences_;
  ServicesCore& core_;
  QString id_;
  bool is_new_ = false;
  QString source_;
};

// approvedSession on the process-wide object, if any; the share flow calls
// it once a share of this screen was approved.
void noteApprovedSession();

}  // namespace nivor::ui
