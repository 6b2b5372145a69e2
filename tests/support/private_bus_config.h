#pragma once

#include <QString>

namespace halvoren::test {

// A session bus configuration for a bus of a test's own: everything a session bus needs and no
// service folders, so nothing is started by activation. `listen` is a D-Bus address such as
// "unix:dir=/tmp/x" or "unix:path=/tmp/x/bus".
inline QString privateSessionBusConfig(const QString& listen) {
  return QStringLiteral(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)")
      .arg(listen);
}

}  // namespace halvoren::test
