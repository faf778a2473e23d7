#pragma once
// The native end of the page bridge, published to the page over a web channel as "kavro".

#include <QObject>
#include <QString>

namespace kavro::qt {

class QtApp;
class WebWindow;

class BridgeObject final : public QObject {
  Q_OBJECT
  Q_PROPERTY(QString windowLabel READ window_label CONSTANT)
 public:
  BridgeObject(QtApp& app, WebWindow& window);

  QString window_label() const;

  // Called by the page; answered later through answer().
  Q_INVOKABLE void invoke(int call_id, const QString& command, const QString& args_json);

  // The page listens to the signal "event"; QObject's own event() stays reachable.
  using QObject::event;

 Q_SIGNALS:
  void answer(int call_id, bool ok, const QString& json);
  void event(const QString& name, const QString& payload_json, const QString& source_label);

 private:
  QtApp& app_;
  WebWindow& window_;
};

// The script injected into a page of the window `label`: the label, the web channel client and the
// bridge. Plugins' page scripts are injected beside it.
QString page_script_for(const QString& label);

}  // namespace kavro::qt
