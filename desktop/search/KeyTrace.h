// SPDX-License-Identifier: GPL-3.0-or-later
// CKeyTrace: how long each keystroke in the keyword box takes to reach the status bar as
// the count of the text it made. A measuring aid for benchmarks, off unless the
// environment variable ORVA_TRACE_KEYS names a file; the program behaves the same either
// way, it only writes that file as well.
//
// A keystroke starts when its key event (or input-method commit) reaches the keyword box
// on the UI thread and is the edit that event makes; it ends when the status bar shows
// the count of a query whose text equals the keystroke's (other than in the case of
// ASCII letters, as the query handshake compares them). The page coalesces keystrokes
// typed while a query runs: when a count is shown, every keystroke typed before the last
// one it answers is settled too, the ones whose text was replaced before any query
// read it as "superseded".
//
// The file, UTF-8, one line per event, tab-separated, written and flushed as it happens:
//
//     status  MS  TEXT                  every status text the page shows; MS counts from
//                                       the page's creation
//     box     MS  X  Y  WIDTH  HEIGHT   where the keyword box is on the screen, written
//                                       with the first status text (the page is shown
//                                       then), so that a driver can click into it
//     key     MS  COUNT  BEFORE  QUERY  AFTER  KEYWORD
//                                       a keystroke whose count was shown MS after its key
//                                       event: BEFORE until the query thread called Query
//                                       (a running query included), QUERY in that call,
//                                       AFTER until the count was shown
//     key     MS  superseded  -  -  -  KEYWORD
//                                       a keystroke whose text no query read; MS until
//                                       the count of a later text was shown
//     key     MS  unanswered  -  -  -  KEYWORD
//                                       a keystroke still waiting when the page went
//
// Times are milliseconds with three decimals. KEYWORD is the last field, so a tab inside
// it stays readable. Example: "key	12.402	50794	0.310	9.877	2.215	backup".
#pragma once

#include "platform/WinTypes.h"

#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

class QLineEdit;

class CKeyTrace final : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    // The trace that ORVA_TRACE_KEYS asks for, watching `keywordBox`; null when the
    // variable is unset or empty, or when its file cannot be created (with a warning).
    static std::unique_ptr<CKeyTrace> FromEnvironment(QLineEdit* keywordBox);

    // Writes into `file`, which is open for writing, and watches `keywordBox`.
    CKeyTrace(QLineEdit* keywordBox, std::unique_ptr<QFile> file);
    // Writes every keystroke still waiting as unanswered.
    ~CKeyTrace() override;

    // The status bar has just shown `text`.
    void StatusShown(const QString& text);
    // The text of the last StatusShown was `count`, the answer to `keyword` from a Query
    // call that ran from `queryStarted` to `queryFinished`.
    void CountShown(const QString& keyword, DWORD count, Clock::time_point queryStarted,
                    Clock::time_point queryFinished);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CKeystroke
    {
        Clock::time_point start;
        QString keyword;
    };

    void OnTextEdited(const QString& text);
    void WriteLine(const QString& line);
    QString Since(Clock::time_point start, Clock::time_point end) const;

    QPointer<QLineEdit> m_keywordBox;
    std::unique_ptr<QFile> m_file;
    const Clock::time_point m_created = Clock::now();
    // When the last status text was shown; empty before the first.
    std::optional<Clock::time_point> m_statusShown;
    // When the key event being delivered to the keyword box arrived; cleared when a key
    // is released, so a key that edits nothing (Shift, an arrow) lends its time to no
    // later edit.
    std::optional<Clock::time_point> m_keyEvent;
    // Keystrokes in the order typed whose count is not shown yet.
    std::deque<CKeystroke> m_pending;
};
