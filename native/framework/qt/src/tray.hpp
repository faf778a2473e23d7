#pragma once
// The tray icon with its menu; Qt's activation reasons become the framework's icon events.

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "kavro/framework/app.hpp"

class QMenu;

namespace kavro::qt {

class TrayIcon final : public QObject {
  Q_OBJECT
 public:
  TrayIcon(framework::App& app, framework::TrayConfig config);
  ~TrayIcon() override;

  const std::string& id() const { return config_.id; }
  // Test hooks: act as if the user chose a menu item or clicked the icon.
  void trigger_menu_item(const std::string& id);
  void trigger_icon_event(const framework::TrayIconEvent& event);

 private:
  framework::App& app_;
  framework::TrayConfig config_;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> icon_;
};

QImage to_qimage(const framework::Image& image);

}  // namespace kavro::qt
