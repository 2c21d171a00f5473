// The native half of the binding that a script calls: node fields and events, and the
// Browser object's operations (one bridge per script). Only the binding's own
// JavaScript (prelude.js) holds it; scripts never see this object.
#pragma once

#include <QJSValue>
#include <QObject>
#include <QString>

namespace pavonix {
class World;
}

namespace pavonix::script {

class ScriptState;

class Bridge final : public QObject {
  Q_OBJECT
 public:
  explicit Bridge(ScriptState& s) : s_(s) {}

  // Nodes: the value of a field or eventOut, an event to an eventIn, the interface.
  Q_INVOKABLE QJSValue get(int handle, int index);
  Q_INVOKABLE void send(int handle, int index, const QJSValue& value);
  Q_INVOKABLE QJSValue describe(int handle);
  Q_INVOKABLE QString nodeText(int handle);

  // Browser.
  Q_INVOKABLE QString getName();
  Q_INVOKABLE QString getVersion();
  Q_INVOKABLE double getCurrentSpeed();
  Q_INVOKABLE double getCurrentFrameRate();
  Q_INVOKABLE QString getWorldURL();
  Q_INVOKABLE void replaceWorld(const QJSValue& nodes);
  Q_INVOKABLE QJSValue createVrmlFromString(const QString& text);
  Q_INVOKABLE void createVrmlFromURL(const QJSValue& url, const QJSValue& node, const QString& event);
  Q_INVOKABLE void addRoute(const QJSValue& from, const QString& eventOut, const QJSValue& to,
                            const QString& eventIn);
  Q_INVOKABLE void deleteRoute(const QJSValue& from, const QString& eventOut, const QJSValue& to,
                               const QString& eventIn);
  Q_INVOKABLE void loadURL(const QJSValue& url, const QJSValue& parameter);
  Q_INVOKABLE void setDescription(const QString& text);
  Q_INVOKABLE void print(const QString& text);

 private:
  ScriptState& s_;
};

// The world's time and random numbers, for Date and Math.random of every script the
// world runs in one engine.
class WorldClock final : public QObject {
  Q_OBJECT
 public:
  explicit WorldClock(World* world) : world_(world) {}
  Q_INVOKABLE double sceneMilliseconds();
  Q_INVOKABLE double random();

 private:
  World* world_;
};

}  // namespace pavonix::script
