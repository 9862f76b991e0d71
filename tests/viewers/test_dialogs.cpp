// The dialog seam without an answerer: the real question box, answered
// with Return as a hurried user does.
#include "viewers/dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QTimer>

TEST(DialogSeam, ReturnPressesTheQuestionsDefaultButton)
{
    ASSERT_FALSE(Dialogs::hasAnswerer());
    for (const QMessageBox::StandardButton defaultButton : {QMessageBox::No, QMessageBox::Yes}) {
        bool pressed = false;
        QTimer::singleShot(0, [&] {
            QWidget *box = QApplication::activeModalWidget();
            ASSERT_NE(box, nullptr);
            QTest::keyClick(box, Qt::Key_Return);
            pressed = true;
        });
        const QMessageBox::StandardButton answer = Dialogs::question(
            nullptr, QStringLiteral("Overwite"), QStringLiteral("File \"x.png\" already exists. Overwrite?"),
            QMessageBox::Yes | QMessageBox::No, defaultButton);
        EXPECT_TRUE(pressed);
        EXPECT_EQ(answer, defaultButton);
    }
}
