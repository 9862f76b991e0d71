#ifndef TESRAP_APP_RUNSTATE_H
#define TESRAP_APP_RUNSTATE_H

#include <QMetaType>

// The state a Run button shows.
enum ButtonStatus { Run = 0, Stop = 1 };
Q_DECLARE_METATYPE(ButtonStatus)

#endif
