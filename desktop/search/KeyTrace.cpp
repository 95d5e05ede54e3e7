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

QString Milliseconds(qint64 nanoseconds)
{
    return QString::number(static_cast<double>(nanoseconds) / 1e6, 'f', 3);
}
} // namespace

std::unique_ptr<CKeyTrace> CKeyTrace::FromEnvironment(QLineEdit* keywordBox)
{
    const QString path = qEnvironmentVariable(kTraceVariable);
    if (path.isEmpty())
        return nullptr;
    auto file = std::make_unique<QFile>(path);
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
    m_clock.start();
    keywordBox->installEventFilter(this);
    connect(keywordBox, &QLineEdit::textEdited, this, &CKeyTrace::OnTextEdited);
}

CKeyTrace::~CKeyTrace()
{
    const qint64 now = m_clock.nsecsElapsed();
    for (const CKeystroke& keystroke : m_pending)
        WriteKey(keystroke.startNs, now, QStringLiteral("unanswered"), keystroke.keyword);
}

bool CKeyTrace::eventFilter(QObject* /*watched*/, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    case QEvent::InputMethod:
        m_keyEventNs = m_clock.nsecsElapsed();
        break;
    case QEvent::KeyRelease:
        m_keyEventNs.reset();
        break;
    default:
        break;
    }
    return false;
}

void CKeyTrace::OnTextEdited(const QString& text)
{
    // An edit without a key event (a paste with the mouse) starts now.
    const qint64 start = m_keyEventNs.value_or(m_clock.nsecsElapsed());
    m_keyEventNs.reset();
    // The page queries the text as it reads it: cut to the keyword length.
    m_pending.push_back({start, text.left(CSearchDialog::kKeywordLength)});
}

void CKeyTrace::StatusShown(const QString& text)
{
    const bool first = m_statusNs < 0;
    m_statusNs = m_clock.nsecsElapsed();
    if (first && m_keywordBox != nullptr)
    {
        const QRect box(m_keywordBox->mapToGlobal(QPoint(0, 0)), m_keywordBox->size());
        WriteLine(QStringLiteral("box\t%1\t%2\t%3\t%4\t%5")
                      .arg(Milliseconds(m_statusNs))
                      .arg(box.x())
                      .arg(box.y())
                      .arg(box.width())
                      .arg(box.height()));
    }
    WriteLine(QStringLiteral("status\t%1\t%2").arg(Milliseconds(m_statusNs), text));
}

void CKeyTrace::CountShown(const QString& keyword, DWORD count)
{
    const qint64 shown = m_statusNs;
    // The last keystroke this count answers settles every one typed before it.
    size_t answered = m_pending.size();
    for (size_t i = m_pending.size(); i-- > 0;)
        if (!KeywordsDiffer(m_pending[i].keyword, keyword))
        {
            answered = i;
            break;
        }
    if (answered == m_pending.size())
        return;
    for (size_t i = 0; i <= answered; ++i)
    {
        const CKeystroke& keystroke = m_pending[i];
        const bool same = !KeywordsDiffer(keystroke.keyword, keyword);
        WriteKey(keystroke.startNs, shown, same ? QString::number(count) : QStringLiteral("superseded"),
                 keystroke.keyword);
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<std::ptrdiff_t>(answered + 1));
}

void CKeyTrace::WriteKey(qint64 startNs, qint64 endNs, const QString& outcome, const QString& keyword)
{
    WriteLine(QStringLiteral("key\t%1\t%2\t%3").arg(Milliseconds(endNs - startNs), outcome, keyword));
}

void CKeyTrace::WriteLine(const QString& line)
{
    m_file->write((line + u'\n').toUtf8());
    m_file->flush();
}
