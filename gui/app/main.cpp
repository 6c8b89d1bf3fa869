/*
 * Starts the desktop program: sets up the Qt application, reads the command line, hands its
 * positional arguments to the application object and runs the event loop until it ends.
 */
#include "app/KestrelixApp.h"
#include "hexview/HexFont.h"
#include "platform/ClipboardPasteboard.h"
#include "platform/QSettingsStore.h"
#include "platform/QtExecutor.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName("Kestrelix");
    QApplication::setOrganizationName("Kestrelix");
    kx::installHexFontMeasurer();

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addPositionalArgument("files", "Files to open.", "[files...]");
    parser.process(app);

    // Declared before the application object, so both outlive it: locals are destroyed in reverse
    // order.
    kx::QSettingsStore settings;
    kx::ClipboardPasteboard pasteboard;
    kx::KestrelixApp kestrelix(settings, kx::QtExecutor::shared(), pasteboard, true);
    kestrelix.launch(parser.positionalArguments());
    const int status = app.exec();
    settings.sync();
    return status;
}
