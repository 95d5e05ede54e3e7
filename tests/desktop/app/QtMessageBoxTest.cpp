// SPDX-License-Identifier: GPL-3.0-or-later
#include "QtMessageBox.h"
#include "QtTranslation.h"

#include "platform/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFile>
#include <QLibraryInfo>
#include <QScopeGuard>
#include <QTranslator>
#include <QMessageBox>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

namespace
{
// Presses `button` on the message box once it is open, noting its caption, text and icon.
struct Answerer
{
    QMessageBox::StandardButton button;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QList<QMessageBox::StandardButton> offered;

    // Each call schedules one check 20 ms later on the event loop; when no box is up yet it
    // re-arms itself with one fewer attempt, so the default of 50 keeps trying for about a second
    // and then gives up without clicking. Arm it before the blocking call that raises the box: the
    // timer only fires while that call runs its own event loop. The lambda captures `this`, so the
    // Answerer must outlive the polling.
    void ArmFor(int attempts = 50)
    {
        QTimer::singleShot(20,
                           [this, attempts]
                           {
                               // activeModalWidget() may be null or some other modal widget;
                               // qobject_cast turns both into nullptr, which counts as "not shown
                               // yet".
                               auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
                               if (box == nullptr)
                               {
                                   if (attempts > 0)
                                       ArmFor(attempts - 1);
                                   return;
                               }
                               // The fields are filled before the click, so they are already set
                               // when the blocking call returns to the test.
                               caption = box->windowTitle();
                               text = box->text();
                               icon = box->icon();
                               for (QAbstractButton* b : box->buttons())
                                   offered.append(box->standardButton(b));
                               // The box must offer `button`; the click closes the box, and the
                               // blocking call returns that button's result.
                               box->button(button)->click();
                           });
    }
};
} // namespace

class QtMessageBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Boxes take this name as their caption, which the yes/no test compares against.
        QApplication::setApplicationName(QStringLiteral("OrvaDesktop"));
        // Installed once, before any test function runs; the tests rely on AfxMessageBox then
        // raising a QMessageBox that Answerer can find.
        InstallQtMessageBoxHandler();
    }

    void yesNoQuestionAnswersWithTheButtonPressed_data()
    {
        // Both columns are plain ints; the test casts `button` back to StandardButton.
        QTest::addColumn<int>("button");
        QTest::addColumn<int>("expected");
        QTest::newRow("yes") << int(QMessageBox::Yes) << IDYES;
        QTest::newRow("no") << int(QMessageBox::No) << IDNO;
    }
    void yesNoQuestionAnswersWithTheButtonPressed()
    {
        QFETCH(int, button);
        QFETCH(int, expected);
        // Aggregate initialisation sets only `button`; caption, text and the offered list start
        // empty and the icon starts as NoIcon.
        Answerer answerer{QMessageBox::StandardButton(button)};
        answerer.ArmFor();
        // Blocks until the armed timer clicks; the checks below expect MB_YESNO | MB_ICONQUESTION
        // to give the Question icon and exactly two buttons.
        QCOMPARE(AfxMessageBox(u"是否立即启用？", MB_YESNO | MB_ICONQUESTION), expected);
        QCOMPARE(answerer.caption, QStringLiteral("OrvaDesktop"));
        QCOMPARE(answerer.text, QStringLiteral("是否立即启用？"));
        QCOMPARE(answerer.icon, QMessageBox::Question);
        // Only the count is checked, so the order of Yes and No is free.
        QCOMPARE(answerer.offered.size(), 2);
    }

    // The engine's build raises its box on a worker thread: a widget made there would crash Qt.
    void boxRaisedOnAWorkerThreadIsShownByTheUiThread()
    {
        Answerer answerer{QMessageBox::Ok};
        answerer.ArmFor();
        int answer = 0;
        // `answer` is written on the worker and read only after the worker has finished.
        std::unique_ptr<QThread> worker(QThread::create([&] { answer = AfxMessageBox(u"EQU", MB_OK); }));
        worker->start();
        // qWait keeps this thread's event loop turning, so the Answerer's timer can fire and the
        // box can be shown here; a plain wait on the thread would never let the timer run.
        while (!worker->isFinished())
            QTest::qWait(10);
        QCOMPARE(answer, IDOK);
        QCOMPARE(answerer.text, QStringLiteral("EQU"));
    }

    // Qt's own texts read Chinese once the program's translator is installed: a
    // question's standard buttons say 是 and 否.
    void standardButtonsReadChineseWithTheTranslator()
    {
        const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_zh_CN.qm"_qs;
        // A machine without Qt's Chinese catalogue skips the test instead of failing it.
        if (!QFile::exists(qm))
            QSKIP(qPrintable(qm + u" is absent (Debian package qt6-translations-l10n)"_qs));
        QTranslator* translator = InstallQtTranslation(*QCoreApplication::instance());
        QVERIFY(translator != nullptr);
        // The guard removes the translator when the function returns, even when a comparison fails
        // early, so it does not outlive this test.
        const auto remove = qScopeGuard([translator] { QCoreApplication::removeTranslator(translator); });
        QMessageBox box(QMessageBox::Question, u"OrvaDesktop"_qs, u"?"_qs, QMessageBox::Yes | QMessageBox::No);
        // "是(&Y)": the accelerator is Qt's own.
        const auto shown = [&box](QMessageBox::StandardButton button)
        { return box.button(button)->text().section(u'(', 0, 0); };
        // shown() keeps the text before the first '(', so "是(&Y)" gives "是"; a text with no '('
        // comes back whole.
        QCOMPARE(shown(QMessageBox::Yes), u"是"_qs);
        QCOMPARE(shown(QMessageBox::No), u"否"_qs);
    }

    void plainBoxOffersOnlyOk()
    {
        Answerer answerer{QMessageBox::Ok};
        answerer.ArmFor();
        // MB_OK carries no icon flag, so the box is expected to have no icon and a single Ok
        // button.
        QCOMPARE(AfxMessageBox(u"点击广告", MB_OK), IDOK);
        // The whole list is compared, so any extra button fails the test.
        QCOMPARE(answerer.offered, QList<QMessageBox::StandardButton>{QMessageBox::Ok});
        QCOMPARE(answerer.icon, QMessageBox::NoIcon);
    }
};

QTEST_MAIN(QtMessageBoxTest)
#include "QtMessageBoxTest.moc"
