#include <QCoreApplication>
#include <QTextStream>

// Placeholder until the service lands: it only reports that it cannot serve yet.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QTextStream(stderr) << "halvoren-cloud: not built yet\n";
  return 1;
}
