/*
 * Builds a tray icon and its menu from a config and routes user actions to the config's callbacks.
 * Menu actions arrive with the item's id, icon activations as a kind, button and state. Both pass
 * through the public trigger methods, so a direct call takes the same path as a real click.
 */
#include "tray.hpp"

#include <QAction>
#include <QIcon>
#include <QImage>
#include <QMenu>
#include <QPixmap>

namespace kavro::qt {

// The wrapper only borrows the caller's pixels, so the deep copy lets the result outlive `image`.
// Rows are tightly packed at four bytes a pixel: 32 pixels make 128 bytes.
QImage to_qimage(const framework::Image& image) {
  QImage wrapped(image.rgba.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                 static_cast<int>(image.width * 4), QImage::Format_RGBA8888);
  return wrapped.copy();  // owns its pixels
}

TrayIcon::TrayIcon(framework::App& app, framework::TrayConfig config)
    : app_(app), config_(std::move(config)), menu_(std::make_unique<QMenu>()) {
  for (const auto& item : config_.menu) {
    QAction* action = menu_->addAction(QString::fromStdString(item.label));
    action->setEnabled(item.enabled);
    if (!item.accelerator.empty())
      action->setShortcut(QKeySequence(QString::fromStdString(item.accelerator)));
    const std::string id = item.id;
    connect(action, &QAction::triggered, this, [this, id] { trigger_menu_item(id); });
  }
  icon_ = std::make_unique<QSystemTrayIcon>(QIcon(QPixmap::fromImage(to_qimage(config_.icon))));
  icon_->setToolTip(QString::fromStdString(config_.tooltip));
  // The icon does not own the menu. `menu_` is declared before `icon_`, so the icon is destroyed
  // first and never points at a deleted menu.
  icon_->setContextMenu(menu_.get());  // opens on a right click
  connect(
      icon_.get(), &QSystemTrayIcon::activated, this,
      [this](QSystemTrayIcon::ActivationReason reason) {
        using framework::ButtonState;
        using framework::MouseButton;
        using framework::TrayIconEventKind;
        switch (reason) {
          case QSystemTrayIcon::Trigger:  // a left click, delivered on release
            trigger_icon_event({TrayIconEventKind::Click, MouseButton::Left, ButtonState::Up});
            break;
          case QSystemTrayIcon::DoubleClick:
            trigger_icon_event(
                {TrayIconEventKind::DoubleClick, MouseButton::Left, ButtonState::Up});
            break;
          case QSystemTrayIcon::MiddleClick:
            trigger_icon_event({TrayIconEventKind::Click, MouseButton::Middle, ButtonState::Up});
            break;
          case QSystemTrayIcon::Context:
            trigger_icon_event({TrayIconEventKind::Click, MouseButton::Right, ButtonState::Up});
            break;
          default:
            break;
        }
      });
  icon_->show();
}

// Defined here because the header only forward-declares QMenu, and the unique_ptr needs the full
// type to delete it.
TrayIcon::~TrayIcon() = default;

void TrayIcon::trigger_menu_item(const std::string& id) {
  if (config_.on_menu_event) config_.on_menu_event(app_, framework::MenuEvent{id});
}

void TrayIcon::trigger_icon_event(const framework::TrayIconEvent& event) {
  if (config_.on_icon_event) config_.on_icon_event(app_, event);
}

}  // namespace kavro::qt
