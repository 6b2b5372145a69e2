#pragma once

#include <QString>

namespace halvoren {

// Texts of the connection history screen and its screenshots dialog.
class HistoryWording {
 public:
  static QString heading();
  static QString loading();
  // The muted line under the heading for a history of `count` entries.
  static QString countLine(int count);
  static QString clear();
  static QString searchHint();
  static QString emptyHistory();
  static QString noMatch();
  static QString unknownTime();

  static QString viewScreenshots();
  static QString copyCode();
  static QString note();
  static QString remark();
  static QString remove();
  static QString connect();
  static QString codeCopied();

  static QString cancel();
  static QString save();
  static QString remarkTitle();
  static QString remarkHint();
  static QString noteTitle();
  static QString noteHint();
  static QString noteSaved();
  static QString historyUnreadable();
  static QString discardNoteTitle();
  static QString discardNoteText();
  static QString keepEditing();
  static QString discard();
  static QString removeTitle();
  static QString removeText(const QString& title);
  static QString clearTitle();
  static QString clearText(int count);

  static QString noScreenshotRecords();
  static QString screenshotsTitle(const QString& title);
  static QString noScreenshots();
  static QString imageBroken();
};

}  // namespace halvoren
