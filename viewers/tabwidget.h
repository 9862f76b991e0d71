#ifndef TESRAP_VIEWERS_TABWIDGET_H
#define TESRAP_VIEWERS_TABWIDGET_H

#include <QTabWidget>

// The central tab widget of the main window.
class TabWidget : public QTabWidget
{
    Q_OBJECT
public:
    explicit TabWidget(QWidget *parent = nullptr) : QTabWidget(parent) {}
};

#endif
