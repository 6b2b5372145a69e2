/*
 * Turns a webrtcbin statistics reply, a GstStructure of nested structures, into variant maps with
 * standard field names, then corrects and fills in the resulting report in place.
 * statsFromStructure does the conversion through toVariant and standardStatsName; the other two
 * public functions work on those maps and match entries by id or by ssrc. Running
 * addMissingSenderStreams before completeStats lets the entries it adds receive frame counters,
 * and its round-trip time reach the candidate pair. No state is kept between calls.
 */
#include "rtc/gst/gst_stats_mapping.h"

#include <QSet>

namespace halvoren::rtc {

namespace {

// Returns an invalid QVariant for a type not handled here, which statsFromStructure takes as the
// sign to leave the field out. A null string still gives a valid, empty value, so its key stays in
// the map.
QVariant toVariant(const GValue* v) {
  const GType t = G_VALUE_TYPE(v);
  if (t == G_TYPE_STRING) return QString::fromUtf8(g_value_get_string(v));
  if (t == G_TYPE_INT) return g_value_get_int(v);
  if (t == G_TYPE_UINT) return g_value_get_uint(v);
  if (t == G_TYPE_INT64) return qint64(g_value_get_int64(v));
  if (t == G_TYPE_UINT64) return quint64(g_value_get_uint64(v));
  if (t == G_TYPE_DOUBLE) return g_value_get_double(v);
  if (t == G_TYPE_FLOAT) return double(g_value_get_float(v));
  if (t == G_TYPE_BOOLEAN) return bool(g_value_get_boolean(v));
  if (G_VALUE_HOLDS_ENUM(v)) {
    // The class reference keeps the enum's value table loaded during the lookup; the nick is
    // copied into a QString before the reference is dropped. A value without a table entry is
    // passed on as its number.
    GEnumClass* klass = G_ENUM_CLASS(g_type_class_ref(t));
    GEnumValue* e = g_enum_get_value(klass, g_value_get_enum(v));
    QVariant out = e ? QVariant(QString::fromUtf8(e->value_nick)) : QVariant(g_value_get_enum(v));
    g_type_class_unref(klass);
    return out;
  }
  return {};
}

QString text(const QVariantMap& m, const char* key) {
  return m.value(QLatin1String(key)).toString();
}

// An entry without a kind counts as video: only an explicit "audio" is excluded.
bool isVideo(const QVariantMap& m) {
  return text(m, "kind") != QLatin1String("audio");
}

void setFrames(QVariantMap& m, const char* countKey, const VideoFrameCounters& c, bool withKeyFrames) {
  m[QLatin1String(countKey)] = c.frames;
  if (withKeyFrames) m[QStringLiteral("keyFramesEncoded")] = c.keyFrames;
  // Until a first frame has set the width, the size keys stay absent, so a reader never sees a 0x0
  // picture; the frame count is written even when it is 0.
  if (c.width > 0) {
    m[QStringLiteral("frameWidth")] = c.width;
    m[QStringLiteral("frameHeight")] = c.height;
  }
}

}  // namespace

QString standardStatsName(const char* dashed) {
  QString out;
  // Set by a separator and used up by the next character: "round-trip-time" becomes
  // "roundTripTime". Repeated separators act as one, and a trailing one disappears.
  bool up = false;
  for (const char* p = dashed; *p; ++p) {
    if (*p == '-' || *p == '_') {
      up = true;
      continue;
    }
    out += up ? QChar::fromLatin1(*p).toUpper() : QChar::fromLatin1(*p);
    up = false;
  }
  return out;
}

QList<QVariantMap> statsFromStructure(const GstStructure* reply) {
  QList<QVariantMap> out;
  if (!reply) return out;
  const int n = gst_structure_n_fields(reply);
  for (int i = 0; i < n; ++i) {
    const GValue* v = gst_structure_get_value(reply, gst_structure_nth_field_name(reply, i));
    // Only nested structures are statistics entries; a plain field at the top level is skipped.
    // The outer field name is not kept, so an entry is identified by its own "id".
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* entry = gst_value_get_structure(v);
    QVariantMap map;
    const int m = gst_structure_n_fields(entry);
    for (int j = 0; j < m; ++j) {
      const char* name = gst_structure_nth_field_name(entry, j);
      QVariant value = toVariant(gst_structure_get_value(entry, name));
      if (value.isValid()) map.insert(standardStatsName(name), value);
    }
    out << map;
  }
  return out;
}

void completeStats(RtcStatsReport& report, const std::optional<VideoFrameCounters>& sent,
                   const std::optional<VideoFrameCounters>& received) {
  // The ids must be gathered in a pass of their own, because a candidate entry may come before the
  // pair that names it.
  QSet<QString> localIds, remoteIds;
  std::optional<double> rttSeconds;
  for (const QVariantMap& s : report.stats) {
    const QString type = text(s, "type");
    if (type == QLatin1String("candidate-pair")) {
      localIds.insert(text(s, "localCandidateId"));
      remoteIds.insert(text(s, "remoteCandidateId"));
    } else if (type == QLatin1String("remote-inbound-rtp") && s.contains(QStringLiteral("roundTripTime"))) {
      rttSeconds = s.value(QStringLiteral("roundTripTime")).toDouble();
    }
  }
  // A pair lacking a candidate id put an empty string in the set, which would otherwise match
  // every entry that has no id and retype it as a candidate.
  localIds.remove(QString());
  remoteIds.remove(QString());

  bool sawOutbound = false, sawInbound = false;
  for (QVariantMap& s : report.stats) {
    // A copy taken before the retyping below, so the branches further down still test the type
    // webrtcbin gave.
    const QString type = text(s, "type");
    const QString id = text(s, "id");
    if (localIds.contains(id)) s[QStringLiteral("type")] = QStringLiteral("local-candidate");
    if (remoteIds.contains(id)) s[QStringLiteral("type")] = QStringLiteral("remote-candidate");
    if (type == QLatin1String("candidate-pair")) {
      s[QStringLiteral("selected")] = true;
      s[QStringLiteral("nominated")] = true;
      s[QStringLiteral("state")] = QStringLiteral("succeeded");
      if (rttSeconds) s[QStringLiteral("currentRoundTripTime")] = *rttSeconds;
    } else if (type == QLatin1String("outbound-rtp") && sent && isVideo(s)) {
      sawOutbound = true;
      setFrames(s, "framesEncoded", *sent, true);
    } else if (type == QLatin1String("inbound-rtp") && received && isVideo(s)) {
      sawInbound = true;
      setFrames(s, "framesDecoded", *received, false);
    }
  }
  // Added only after the loop, since appending to the list while iterating over it could
  // invalidate the iterators. Without counters for a direction, no entry is made for it.
  if (!sawOutbound && sent) {
    QVariantMap m{{QStringLiteral("id"), QStringLiteral("outbound-video")},
                  {QStringLiteral("type"), QStringLiteral("outbound-rtp")},
                  {QStringLiteral("kind"), QStringLiteral("video")}};
    setFrames(m, "framesEncoded", *sent, true);
    report.stats << m;
  }
  if (!sawInbound && received) {
    QVariantMap m{{QStringLiteral("id"), QStringLiteral("inbound-video")},
                  {QStringLiteral("type"), QStringLiteral("inbound-rtp")},
                  {QStringLiteral("kind"), QStringLiteral("video")}};
    setFrames(m, "framesDecoded", *received, false);
    report.stats << m;
  }
  // Candidate types on the pair itself, for readers that look only there.
  for (QVariantMap& s : report.stats) {
    if (text(s, "type") != QLatin1String("candidate-pair")) continue;
    for (const char* side : {"local", "remote"}) {
      const QString prefix = QString::fromLatin1(side);
      // The lookup goes by id and needs no particular order of entries; when the candidate is not
      // in the report, the pair simply gets no type key for that side.
      if (auto c = report.byId(s.value(prefix + QStringLiteral("CandidateId")).toString()))
        s[prefix + QStringLiteral("CandidateType")] = c->value(QStringLiteral("candidateType"));
    }
  }
}

void addMissingSenderStreams(RtcStatsReport& report, const GstStructure* sessionStats) {
  const GValue* sources = sessionStats ? gst_structure_get_value(sessionStats, "source-stats") : nullptr;
  if (!sources || !G_VALUE_HOLDS(sources, G_TYPE_VALUE_ARRAY)) return;
  // Streams the report already covers, kept apart by entry type because either one can be missing
  // alone. Entries without an ssrc cannot be matched to a source and are passed over.
  QSet<qint64> outbound, reported;
  for (const QVariantMap& s : report.stats) {
    if (!isVideo(s) || !s.contains(QStringLiteral("ssrc"))) continue;
    // An ssrc uses all 32 bits unsigned, so values above 2147483647 would not fit an int; 64 bits
    // keep the comparison with the session's guint exact.
    const qint64 ssrc = s.value(QStringLiteral("ssrc")).toLongLong();
    if (text(s, "type") == QLatin1String("outbound-rtp")) outbound.insert(ssrc);
    if (text(s, "type") == QLatin1String("remote-inbound-rtp")) reported.insert(ssrc);
  }
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const auto* array = static_cast<const GValueArray*>(g_value_get_boxed(sources));
  const guint n = array ? array->n_values : 0;
  for (guint i = 0; i < n; ++i) {
    const GValue* v = g_value_array_get_nth(const_cast<GValueArray*>(array), i);
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!GST_VALUE_HOLDS_STRUCTURE(v)) continue;
    const GstStructure* source = gst_value_get_structure(v);
    gboolean internal = FALSE, sender = FALSE, haveReport = FALSE;
    guint ssrc = 0;
    gst_structure_get_boolean(source, "internal", &internal);
    gst_structure_get_boolean(source, "is-sender", &sender);
    gst_structure_get_boolean(source, "have-rb", &haveReport);
    gint clockRate = 0;
    // Video runs on the 90 kHz clock; anything else we send is not these pictures.
    const bool video =
        !gst_structure_get_int(source, "clock-rate", &clockRate) || clockRate <= 0 || clockRate == 90000;
    // Requires one of our own sending sources with a readable ssrc. A missing or zero clock rate
    // is accepted as video, while a source at 48000, for instance, is skipped.
    if (!internal || !sender || !video || !gst_structure_get_uint(source, "ssrc", &ssrc)) continue;
    guint64 octets = 0, packets = 0;
    // Both counters must be readable, so an added entry never shows a made-up zero for one of
    // them.
    if (!outbound.contains(ssrc) && gst_structure_get_uint64(source, "octets-sent", &octets) &&
        gst_structure_get_uint64(source, "packets-sent", &packets)) {
      report.stats << QVariantMap{{QStringLiteral("id"), QStringLiteral("rtp-session-out-%1").arg(ssrc)},
                                  {QStringLiteral("type"), QStringLiteral("outbound-rtp")},
                                  {QStringLiteral("kind"), QStringLiteral("video")},
                                  {QStringLiteral("ssrc"), ssrc},
                                  {QStringLiteral("bytesSent"), qint64(octets)},
                                  {QStringLiteral("packetsSent"), qint64(packets)}};
    }
    // Signed, because RTCP's cumulative loss can fall below zero when duplicates arrive.
    gint lost = 0;
    if (reported.contains(ssrc) || !haveReport || !gst_structure_get_int(source, "rb-packetslost", &lost)) {
      G_GNUC_BEGIN_IGNORE_DEPRECATIONS
      continue;
    }
    // These two are optional and stay 0 when absent. The loss fraction counts in 256ths, so 64
    // becomes 0.25; a round trip of 6554 becomes about 0.1 s.
    guint fraction = 0, roundTrip = 0;
    gst_structure_get_uint(source, "rb-fractionlost", &fraction);
    gst_structure_get_uint(source, "rb-round-trip", &roundTrip);
    QVariantMap m{{QStringLiteral("id"), QStringLiteral("rtp-session-report-%1").arg(ssrc)},
                  {QStringLiteral("type"), QStringLiteral("remote-inbound-rtp")},
                  {QStringLiteral("kind"), QStringLiteral("video")},
                  {QStringLiteral("ssrc"), ssrc},
                  {QStringLiteral("packetsLost"), lost},
                  {QStringLiteral("fractionLost"), double(fraction) / 256}};
    // The round trip is in 1/65536 s, and 0 until a report closed one.
    if (roundTrip > 0) m.insert(QStringLiteral("roundTripTime"), double(roundTrip) / 65536);
    report.stats << m;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
}

}  // namespace halvoren::rtc
