#include "app/application.h"
#include "app/mainwindow.h"

#include <QFont>
#include <QLocale>
#include <QPixmap>
#include <QSplashScreen>
#include <QTextCodec>
#include <clocale>

int main(int argc, char *argv[])
{
    Q_INIT_RESOURCE(tesrap);
    Application app(argc, argv);
    // Qt takes the C library's number locale from the user's settings;
    // every file format is read and written in the C locale.
    std::setlocale(LC_NUMERIC, "C");
    Application::keepFftWisdomInCache();

    MainWindow window;
    QSplashScreen splash(QPixmap(QStringLiteral(":/images/Tesra_splash_Yrk.png")));
    splash.show();
    app.processEvents();

    QTextCodec::setCodecForLocale(QTextCodec::codecForName("UTF8"));
    if (QLocale::system().language() == QLocale::Chinese) {
        QFont font = QApplication::font();
        font.setFamily(QStringLiteral("MS Shell Dlg 2"));
        QApplication::setFont(font);
    }
    window.setWindowIcon(QIcon(QStringLiteral(":/images/tesra.png")));
    window.show();
    splash.finish(&window);
    // Arguments on the command line open nothing: they are the application
    // object's alone.
    const int code = app.exec();
    Q_CLEANUP_RESOURCE(tesrap);
    return code;
}
