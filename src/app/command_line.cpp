/*
 * Turns the arguments into one mode and a map of option values, or into the first error met.
 * parse() walks the arguments once to collect them, then checks the collected options against the
 * mode, which may have been named last. answerAlone() settles the runs that end there, with the
 * help or a usage error. The kOptions table drives both the parsing and the help text, so a change
 * to a row alters the two together.
 */
#include "app/command_line.h"

#include "app/command_console.h"

#include "app/command_line_wording.h"

#include <cstdio>
#include <iterator>

namespace halvoren {

namespace {

// One bit per mode, so that a row can belong to several. The enumerators must stay below the
// number of bits in an unsigned.
constexpr unsigned bit(CommandMode mode) {
  return 1u << static_cast<unsigned>(mode);
}

constexpr unsigned kDesktop = bit(CommandMode::desktopApp);
constexpr unsigned kAgent = bit(CommandMode::agent);
constexpr unsigned kView = bit(CommandMode::view);
constexpr unsigned kLan = bit(CommandMode::lan);

// One row per option. A row with `selects` starts a mode; any other row is an option of the
// modes in `modes`. The help text is printed from these rows in this order.
struct OptionRow {
  const char* name;       // without the leading "--"
  const char* valueName;  // nullptr for a switch
  std::optional<CommandMode> selects;
  // 0 on the rows that select a mode, which keeps them out of the option sections of the help.
  unsigned modes;
  const char* help;
};

// Names must be unique, since findRow() returns the first match.
const OptionRow kOptions[] = {
    {"agent", nullptr, CommandMode::agent, 0,
     "无窗口运行被控端：登录、上线，逐行打印识别码、验证码和状态；SIGTERM/SIGINT 时挂断、下线并退出"},
    {"view", "CODE", CommandMode::view, 0, "无窗口连接识别码为 CODE 的设备，逐行打印连接状态"},
    {"lan", "ADDRESS", CommandMode::lan, 0, "无窗口直连本局域网内 IPv4 地址为 ADDRESS 的设备，不经云端"},
    {"print-config", nullptr, CommandMode::printConfig, 0, "打印生效的服务地址和版本"},
    {"version", nullptr, CommandMode::version, 0, "打印版本号"},
    {"help", nullptr, CommandMode::help, 0, "显示本帮助"},

    {"connect", "CODE", std::nullopt, kDesktop,
     "打开窗口（已在运行则用运行中的窗口）连接识别码为 CODE 的设备；验证码取自 HALVOREN_DEVICE_PASSWORD，"
     "未设置时在窗口里询问"},
    {"fullscreen", nullptr, std::nullopt, kDesktop, "与 --connect 同用：全屏显示对方画面"},
    {"email", "ADDRESS", std::nullopt, kAgent | kView,
     "登录该账号并把登录状态存入本机配置，之后的运行不带 --email 即沿用；账号密码取自 HALVOREN_PASSWORD "
     "或标准输入的一行"},
    {"new-password", nullptr, std::nullopt, kAgent, "为本机换一个新的随机验证码"},
    {"no-lan", nullptr, std::nullopt, kAgent, "不启用局域网直连和网关端口映射，只经云端被连接"},
    {"no-control", nullptr, std::nullopt, kAgent, "本次运行不接受对方控制本机（鼠标和键盘），无论设置如何"},
    {"no-files", nullptr, std::nullopt, kAgent, "本次运行不接收对方发送的文件，无论设置如何"},
    {"no-clipboard", nullptr, std::nullopt, kAgent, "本次运行不接受对方同步过来的剪贴板内容，无论设置如何"},
    {"no-public-stun", nullptr, std::nullopt, kAgent | kView | kLan,
     "不用公共 STUN 服务器，只用云端下发的 ICE 服务器（隔离网络、自建部署）"},
    {"snapshot", "FILE", std::nullopt, kView | kLan, "把收到的第一帧画面存为 PNG，然后挂断"},
    {"timeout-ms", "MS", std::nullopt, kView | kLan,
     "与 --snapshot 同用：MS 毫秒内没有画面即放弃（默认 30000）"},
    {"send", "FILE", std::nullopt, kView | kLan, "连上后发送该文件，对方校验并保存后挂断"},
    {"hold", nullptr, std::nullopt, kView | kLan,
     "保持会话：每秒移动鼠标并按一次键，可重试的失败后重连，每 5 秒打印一行 [hold] 状态，直到 "
     "SIGINT/SIGTERM"},
    {"hold-send", "FILE", std::nullopt, kView | kLan, "与 --hold 同用：每分钟发送一次该文件"},
};

struct EnvironmentRow {
  const char* name;
  const char* help;
};

// Used for the help text only; nothing here reads the variables.
const EnvironmentRow kEnvironment[] = {
    {"HALVOREN_PASSWORD", "账号密码，供 --email 登录；未设置时读标准输入的一行"},
    {"HALVOREN_DEVICE_PASSWORD",
     "对方设备的验证码，供 --view、--lan 和 --connect；--view 和 --lan "
     "未设置时读标准输入的一行（在账号密码那一行"
     "之后），--connect 未设置时在窗口里询问"},
    {"HALVOREN_API_BASE", "云服务地址，替代内置地址（自建服务）"},
    {"HALVOREN_WEB_BASE", "网站地址，替代内置地址"},
};

// Matches whole names only, so `--snap` does not stand for `--snapshot`. Returns nullptr for an
// unknown name.
const OptionRow* findRow(const QString& name) {
  for (const OptionRow& row : kOptions)
    if (name == QLatin1String(row.name)) return &row;
  return nullptr;
}

QString optionText(const OptionRow& row) {
  QString text = QStringLiteral("--") + QLatin1String(row.name);
  if (row.valueName) text += QLatin1Char(' ') + QLatin1String(row.valueName);
  return text;
}

// Columns as a terminal shows them: a Chinese character takes two.
qsizetype displayWidth(const QString& text) {
  qsizetype width = 0;
  for (QChar c : text) width += c.unicode() >= 0x1100 ? 2 : 1;
  return width;
}

void appendRow(QString& out, const QString& left, const char* help) {
  constexpr qsizetype kColumn = 34;
  QString line = QStringLiteral("  ") + left;
  const qsizetype width = displayWidth(line);
  // "halvoren [选项]" with its indent is 17 columns wide and gets 17 spaces, so the help starts at
  // column 34. A left side that is too wide gets two spaces instead, and its help starts further
  // right.
  line += width < kColumn ? QString(kColumn - width, QLatin1Char(' ')) : QStringLiteral("  ");
  out += line + QString::fromUtf8(help) + QLatin1Char('\n');
}

}  // namespace

std::optional<QString> CommandLine::optionalValue(const QString& name) const {
  if (!isSet(name)) return std::nullopt;
  return value(name);
}

CommandLine CommandLine::parse(int argc, char** argv) {
  QStringList arguments;
  // The program name is copied too, because the other overload starts reading at index 1.
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  return parse(arguments);
}

CommandLine CommandLine::parse(const QStringList& arguments) {
  CommandLine line;
  // Every option is read first, so that --help wins over any mistake beside it.
  QString firstMode;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    // Keeps the first error and lets the loop go on, so that a later --help is still found.
    auto fail = [&line](const QString& error) {
      if (line._error.isEmpty()) line._error = error;
    };
    // A bare `--` is refused like any other stray word; it does not end the options.
    if (!arg.startsWith(QLatin1String("--")) || arg.size() == 2) {
      fail(CommandLineWording::notAnOption(arg));
      continue;
    }
    const qsizetype equals = arg.indexOf(QLatin1Char('='));
    // For `--view=123` the '=' is at index 6, so the name is the 4 characters after the dashes.
    // Without an '=' the length -1 takes the rest.
    const QString name = arg.mid(2, equals < 0 ? -1 : equals - 2);
    // Comes before the unknown-option check, and its message does not repeat the argument. In
    // `--password abc` the `abc` then fails as well, but the first error stands, so it is not
    // printed either. The table lookup lets `--new-password` through.
    if (name == QLatin1String("password") || (name.endsWith(QLatin1String("-password")) && !findRow(name))) {
      fail(CommandLineWording::passwordNotOnCommandLine());
      continue;
    }
    const OptionRow* row = findRow(name);
    if (!row) {
      fail(CommandLineWording::unknownOption(equals < 0 ? arg : arg.left(equals)));
      continue;
    }
    // Discards the errors and values gathered so far. It stands before the value checks, so even
    // `--help=x` shows the help.
    if (row->selects == CommandMode::help) {
      line._mode = CommandMode::help;
      line._error.clear();
      line._values.clear();
      return line;
    }
    const QString option = QStringLiteral("--") + name;
    QString value;
    if (row->valueName) {
      // After '=' anything is taken, even a value that begins with `--`. As a separate argument
      // such a value would count as the next option, which leaves this one without a value.
      if (equals >= 0) {
        value = arg.mid(equals + 1);
      } else if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--"))) {
        value = arguments[++i];
      }
      // Covers `--send=`, `--send` at the end and a value of spaces alone. The value is stored
      // untrimmed.
      if (value.trimmed().isEmpty()) {
        fail(CommandLineWording::needsValue(option));
        continue;
      }
    } else if (equals >= 0) {
      fail(CommandLineWording::takesNoValue(option));
      continue;
    }
    // Also catches a mode given twice: `--view 1 --view 2` is reported here, not as two modes.
    if (line._values.contains(name)) {
      fail(CommandLineWording::givenTwice(option));
      continue;
    }
    line._values.insert(name, value);
    if (row->selects) {
      if (!firstMode.isEmpty()) {
        fail(CommandLineWording::twoModes(firstMode, option));
        continue;
      }
      firstMode = option;
      line._mode = *row->selects;
    }
  }
  if (!line._error.isEmpty()) return line;
  // Only now is the mode known that every other option must belong to.
  for (auto it = line._values.cbegin(); it != line._values.cend(); ++it) {
    // Never null, since only names found in the table were inserted.
    const OptionRow* row = findRow(it.key());
    if (row->selects || (row->modes & bit(line._mode))) continue;
    QStringList owners;
    for (const OptionRow& mode : kOptions)
      if (mode.selects && (row->modes & bit(*mode.selects)))
        owners << QStringLiteral("--") + QLatin1String(mode.name);
    // `--agent --hold` has the owners --view and --lan. The desktop app has no row that selects
    // it, so an option like --connect finds no owner and gets the message about the window.
    line._error = owners.isEmpty()
                      ? CommandLineWording::onlyForTheWindow(QStringLiteral("--") + it.key())
                      : CommandLineWording::onlyWith(QStringLiteral("--") + it.key(),
                                                     owners.join(CommandLineWording::orJoiner()));
    break;
  }
  // Both options belong to the desktop app, so the mode check lets a lone --fullscreen through.
  if (line._error.isEmpty() && line.isSet(QStringLiteral("fullscreen")) &&
      !line.isSet(QStringLiteral("connect")))
    line._error = CommandLineWording::onlyWith(QStringLiteral("--fullscreen"), QStringLiteral("--connect"));
  return line;
}

// Returns the exit status when the run is already answered, 0 for help and 2 for a bad command
// line, or nullopt when the caller has to go on with the mode.
std::optional<int> CommandLine::answerAlone() const {
  if (_mode == CommandMode::help) {
    const QByteArray text = helpText().toUtf8();
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return 0;
  }
  if (ok()) return std::nullopt;
  return printUsageError(_error);
}

QString CommandLine::helpText() {
  QString out = QStringLiteral("用法：\n");
  appendRow(out, QStringLiteral("halvoren [选项]"), "打开桌面应用");
  for (const OptionRow& row : kOptions) {
    if (!row.selects) continue;
    bool hasOptions = false;
    for (const OptionRow& option : kOptions) hasOptions = hasOptions || (option.modes & bit(*row.selects));
    appendRow(
        out,
        QStringLiteral("halvoren ") + optionText(row) + (hasOptions ? QStringLiteral(" [选项]") : QString()),
        row.help);
  }
  // The desktop app has no row of its own in the table, so its options are gathered separately.
  QString windowSection;
  for (const OptionRow& option : kOptions)
    if (option.modes & kDesktop) appendRow(windowSection, optionText(option), option.help);
  out += QStringLiteral("\n桌面应用的选项：\n") + windowSection;
  for (const OptionRow& row : kOptions) {
    if (!row.selects) continue;
    QString section;
    // An option shared by several modes is printed under each: --snapshot appears for both --view
    // and --lan. Modes without options, such as --version, get no heading.
    for (const OptionRow& option : kOptions)
      if (option.modes & bit(*row.selects)) appendRow(section, optionText(option), option.help);
    if (!section.isEmpty()) out += QStringLiteral("\n--%1 的选项：\n").arg(QLatin1String(row.name)) + section;
  }
  out += QStringLiteral("\n环境变量：\n");
  for (const EnvironmentRow& row : kEnvironment) appendRow(out, QLatin1String(row.name), row.help);
  out += QStringLiteral(
      "\n密码从不写在命令行上。\n"
      "退出码：0 成功；1 失败，原因见标准错误；2 命令行有误。\n");
  return out;
}

}  // namespace halvoren
