// SPDX-License-Identifier: GPL-3.0-or-later
#include "KeyTrace.h"

#include "RowText.h"
#include "SearchDialog.h"

#include <QEvent>
#include <QLineEdit>
#include <QRect>
#include <QtGlobal>

namespace
{
const char* const kTraceVariable = "ORVA_TRACE_KEYS";
const QString kNoTime = QStringLiteral("-");
} // namespace

std::unique_ptr<CKeyTrace> CKeyTrace::FromEnvironment(QLineEdit* keywordBox)
{
    // An unset variable and one set to an empty value both leave the trace off.
    const QString path = qEnvironmentVariable(kTraceVariable);
    if (path.isEmpty())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
    // Truncate makes each run start the file afresh instead of appending to an earlier trace.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Truncate))
    {
        qWarning("%s: cannot write %s (%s); no keystroke trace", kTraceVariable, qPrintable(path),
                 qPrintable(file->errorString()));
        return nullptr;
    }
    return std::make_unique<CKeyTrace>(keywordBox, std::move(file));
}

CKeyTrace::CKeyTrace(QLineEdit* keywordBox, std::unique_ptr<QFile> file)
    : m_keywordBox(keywordBox), m_file(std::move(file))
{
    // The filter sees each key event before the box handles it. The box emits textEdited while it
    // handles that event, so m_keyEvent is already set when OnTextEdited runs.
    keywordBox->installEventFilter(this);
    connect(keywordBox, &QLineEdit::textEdited, this, &CKeyTrace::OnTextEdited);
}

CKeyTrace::~CKeyTrace()
{
    // One end time serves every waiting keystroke, so each one's MS runs from its key event to
    // this point.
    const Clock::time_point now = Clock::now();
    for (const CKeystroke& keystroke : m_pending)
        WriteLine(QStringLiteral("key\t%1\tunanswered\t-\t-\t-\t%2")
                      .arg(Since(keystroke.start, now), keystroke.keyword));
}

bool CKeyTrace::eventFilter(QObject* /*watched*/, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
        m_keyEvent = Clock::now();
        break;
    case QEvent::KeyRelease:
        m_keyEvent.reset();
        break;
    default:
        break;
    }
    // Returning false lets the box still receive every event; the filter only records times.
    return false;
}

void CKeyTrace::OnTextEdited(const QString& text)
{
    // An edit without a key event (a paste with the mouse) starts now.
    const Clock::time_point start = m_keyEvent.value_or(Clock::now());
    // Clearing here stops a second edit made without a new key event from taking this key's time.
    // An auto-repeated key sends fresh KeyPress events, so each repeat gets its own time.
    m_keyEvent.reset();
    // The page queries the text as it reads it: cut to the keyword length.
    m_pending.push_back({start, text.left(CSearchDialog::kKeywordLength)});
}

void CKeyTrace::StatusShown(const QString& text)
{
    const bool first = !m_statusShown;
    m_statusShown = Clock::now();
    const QString at = Since(m_created, *m_statusShown);
    if (first && m_keywordBox != nullptr)
    {
        const QRect box(m_keywordBox->mapToGlobal(QPoint(0, 0)), m_keywordBox->size());
        WriteLine(QStringLiteral("box\t%1\t%2\t%3\t%4\t%5")
                      .arg(at)
                      .arg(box.x())
                      .arg(box.y())
                      .arg(box.width())
                      .arg(box.height()));
    }
    WriteLine(QStringLiteral("status\t%1\t%2").arg(at, text));
}

void CKeyTrace::CountShown(const QString& keyword, DWORD count, Clock::time_point queryStarted,
                           Clock::time_point queryFinished)
{
    // The count is taken as shown at the last StatusShown, which comes just before this call;
    // without one, the time is now.
    const Clock::time_point shown = m_statusShown.value_or(Clock::now());
    // The last keystroke this count answers settles every one typed before it.
    size_t answered = m_pending.size();
    for (size_t i = m_pending.size(); i-- > 0;)
        if (!KeywordsDiffer(m_pending[i].keyword, keyword))
        {
            answered = i;
            break;
        }
    // No waiting keystroke has this text, so the count answers none of them. Nothing is written,
    // and all stay waiting.
    if (answered == m_pending.size())
        return;
    // Say the waiting texts are "b", "ba", "bac" and "back", and the count is for "bac". Then
    // answered is 2: "b" and "ba" are written as superseded, "bac" is written with the count, and
    // "back" keeps waiting.
    for (size_t i = 0; i <= answered; ++i)
    {
        const CKeystroke& keystroke = m_pending[i];
        const QString total = Since(keystroke.start, shown);
        if (KeywordsDiffer(keystroke.keyword, keyword))
            WriteLine(QStringLiteral("key\t%1\tsuperseded\t-\t-\t-\t%2").arg(total, keystroke.keyword));
        else
            WriteLine(QStringLiteral("key\t%1\t%2\t%3\t%4\t%5\t%6")
                          .arg(total, QString::number(count), Since(keystroke.start, queryStarted),
                               Since(queryStarted, queryFinished), Since(queryFinished, shown),
                               keystroke.keyword));
    }
    // The answered entry and all before it are removed; only keystrokes typed after it remain.
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(answered + 1));
}

// Milliseconds from `start` to `end`, three decimals.
QString CKeyTrace::Since(Clock::time_point start, Clock::time_point end) const
{
    return QString::number(std::chrono::duration<double, std::milli>(end - start).count(), 'f', 3);
}

void CKeyTrace::WriteLine(const QString& line)
{
    m_file->write((line + u'\n').toUtf8());
    // Flushing after each line lets a driver read the trace while the program still runs.
    m_file->flush();
}
