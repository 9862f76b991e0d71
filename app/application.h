#ifndef TESRAP_APP_APPLICATION_H
#define TESRAP_APP_APPLICATION_H

#include <QApplication>

// The application object. Texts thrown by the scientific library (plain or
// wide character strings) and standard exceptions escaping an event handler
// are caught here and shown in a warning box titled "Exception", so the
// program never ends on them.
class Application : public QApplication
{
    Q_OBJECT
public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;

    // The text of the exception being handled (call inside a catch block);
    // empty for an unknown kind.
    static QString currentExceptionText();
    // Shows the "Exception" warning for the exception being handled.
    static void reportCurrentException();

    // Keeps FFTW's wisdom in the program's cache folder (made when missing)
    // and loads what an earlier run left there, so that an FFT size is
    // measured once per machine.  The file's path.
    static QString keepFftWisdomInCache();
};

#endif
