#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace halvoren::rtc {

// One media section ("m=" line up to the next one) of an SDP text.
struct SdpMediaSection {
  int mLineIndex = -1;  // index of its "m=" line in SdpText::lines
  QString media;        // "video", "audio", "application"
  QStringList fields;   // the "m=" line body after "m=", split at single spaces
  QString mid;          // from "a=mid:"
  QString streamId;     // stream id of the first "a=msid:"
};

// An rtpmap attribute ("a=rtpmap:<payload> <encoding>/<clock>..."), wherever it appears.
struct SdpRtpMap {
  QString payloadType;
  QString encodingName;  // as written, e.g. "H264"
};

// An SDP text split into its lines with their media sections. Lines are split at "\n" only
// and keep a trailing "\r", so join() gives back the text byte for byte.
struct SdpText {
  QStringList lines;
  QList<SdpMediaSection> sections;
  QList<SdpRtpMap> rtpMaps;

  static SdpText parse(const QString& sdp);
  QString join() const;
  // A line without its "\r".
  static QString body(const QString& line);
  // Index of the section with this mid, -1 when none has it.
  int sectionForMid(const QString& mid) const;
};

}  // namespace halvoren::rtc
