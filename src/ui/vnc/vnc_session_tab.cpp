/*
 * Builds the tab by giving its VncTab base a small adapter over the connection. Calls the base
 * makes through the adapter go straight to the same connection that the tab itself hands out.
 */
#include "vnc_session_tab.h"

#include <memory>
#include <utility>

namespace nivor::ui {

namespace {

// The tab's view of the connection.
class VncTabLink : public VncTabConnection {
 public:
  explicit VncTabLink(VncConnectionPtr connection) : connection_(std::move(connection)) {}
  void setOnScreen(bool onScreen) override { connection_->setOnScreen(onScreen); }
  QCoro::Task<void> stop() override { return connection_->stop(); }
  std::optional<PictureCopy> pictureCopy(std::uint32_t largestWidth) override {
    return connection_->pictureCopy(largestWidth);
  }

 private:
  VncConnectionPtr connection_;
};

}  // namespace

// The base is initialised first, so it copies connection and reads device.name before the member
// initialisers move both away. Moving either one earlier would leave the base an empty value.
VncSessionTab::VncSessionTab(VncApi& api, Remotes* remotes, VncDevice device, VncConnectionPtr connection,
                             std::optional<QString> user_name, quick_share::ViewerCirclePlace* circle_place,
                             QObject* parent)
    : VncTab(std::make_shared<VncTabLink>(connection), device.name, std::move(user_name), parent), api_(api),
      remotes_(remotes), device_(std::move(device)), vnc_connection_(std::move(connection)),
      circle_place_(circle_place) {}

}  // namespace nivor::ui
