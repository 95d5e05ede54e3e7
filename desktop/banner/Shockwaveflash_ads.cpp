// SPDX-License-Identifier: GPL-3.0-or-later
#include "Shockwaveflash_ads.h"

#include "WideText.h"

#include "platform/MessageBox.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QMovie>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPainter>

#include <iterator>

namespace
{
// A banner server that does not answer should not keep a load in flight for minutes.
constexpr int kTransferTimeoutMs = 15000;

// Only the http and https schemes count as network movies. Every other scheme, or none at all, is
// opened by QMovie from a local path.
bool IsNetworkUrl(const QUrl& url)
{
    return url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https");
}

// "qrc:/a.gif" and ":/a.gif" name a resource, "file:///a.gif" and "/a.gif" a file.
QString LocalMoviePath(const QUrl& url, const QString& text)
{
    // For example, "qrc:/a.gif" has the path "/a.gif" and becomes ":/a.gif". Text that is neither
    // a qrc URL nor a local file URL is passed back as the caller wrote it, for QMovie to open as
    // given.
    if (url.scheme() == QLatin1String("qrc"))
        return QLatin1Char(':') + url.path();
    if (url.isLocalFile())
        return url.toLocalFile();
    return text;
}
} // namespace

CShockwaveflash_ads::CShockwaveflash_ads(QWidget* parent) : QWidget(parent)
{
    // paintEvent covers every pixel itself: the movie path fills the whole rectangle first, and
    // the built-in banner fills it with a gradient. So Qt does not need to erase the background
    // beforehand.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CShockwaveflash_ads::LoadMovie(int layer, const QString& url)
{
    // A layer other than 0 returns before CancelLoad, so the current movie and any load in flight
    // are left alone.
    if (layer != 0)
        return;
    // An older reply is cancelled first, so it can never arrive later and replace this movie. The
    // play request is cleared so the new movie waits for its own Play.
    CancelLoad();
    m_playRequested = false;
    const QUrl movieUrl(url);
    // LoadStarted is emitted before the outcome is known, including when networking is refused.
    emit LoadStarted(movieUrl);

    if (IsNetworkUrl(movieUrl))
    {
        // Any AllowNetworking value other than exactly "all" refuses network URLs, and the
        // built-in banner is shown instead.
        if (m_allowNetworking != QLatin1String("all"))
        {
            ShowMovie(nullptr);
            return;
        }
        // The manager is created on the first network load, owned by the widget, and reused for
        // later loads.
        if (m_network == nullptr)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(movieUrl);
        // A server that stops sending ends the reply with an error after 15 s. OnMovieData then
        // shows the built-in banner.
        request.setTransferTimeout(kTransferTimeoutMs);
        QNetworkReply* reply = m_network->get(request);
        m_reply = reply;
        // The lambda captures `reply` itself, so OnMovieData receives exactly the reply that
        // finished.
        connect(reply, &QNetworkReply::finished, this, [this, reply] { OnMovieData(reply); });
        return;
    }
    // The movie is parented to the widget. ShowMovie either keeps it or deletes it when it is not
    // valid.
    auto* movie = new QMovie(LocalMoviePath(movieUrl, url), QByteArray(), this);
    ShowMovie(movie);
}

void CShockwaveflash_ads::Play()
{
    // The flag is kept so that a movie arriving later is started at once by ShowMovie.
    m_playRequested = true;
    if (m_movie != nullptr)
        m_movie->start();
    // PlayStarted is emitted even when no movie has arrived yet.
    emit PlayStarted();
}

bool CShockwaveflash_ads::HasMovie() const
{
    return m_movie != nullptr;
}

void CShockwaveflash_ads::CancelLoad()
{
    // m_reply is a QPointer, so it is also null once the reply object has been deleted.
    if (m_reply == nullptr)
        return;
    // Disconnected first: an aborted reply reports its end at once.
    disconnect(m_reply, nullptr, this, nullptr);
    m_reply->abort();
    m_reply->deleteLater();
    m_reply = nullptr;
}

void CShockwaveflash_ads::OnMovieData(QNetworkReply* reply)
{
    // deleteLater is used rather than delete because this runs inside the reply's own finished
    // signal.
    reply->deleteLater();
    m_reply = nullptr;
    if (reply->error() != QNetworkReply::NoError)
    {
        ShowMovie(nullptr);
        return;
    }
    // The buffer is parented to the movie, so it lives exactly as long as the movie reading from
    // it. It is opened read-only before setDevice so that QMovie can detect the format.
    auto* movie = new QMovie(this);
    auto* data = new QBuffer(movie);
    data->setData(reply->readAll());
    data->open(QIODevice::ReadOnly);
    movie->setDevice(data);
    ShowMovie(movie);
}

// Takes `movie` (null or one that cannot be read: the built-in banner) in place of the
// movie shown so far.
void CShockwaveflash_ads::ShowMovie(QMovie* movie)
{
    // Deleting the old movie also removes its frameChanged connection.
    delete m_movie;
    m_movie = nullptr;
    // An unreadable movie is deleted and m_movie stays null. paintEvent then draws the built-in
    // banner and HasMovie returns false.
    if (movie != nullptr && !movie->isValid())
        delete movie;
    else if (movie != nullptr)
    {
        m_movie = movie;
        // Each new frame schedules a repaint.
        connect(movie, &QMovie::frameChanged, this, qOverload<>(&QWidget::update));
        if (m_playRequested)
            movie->start();
        else
            movie->jumpToFrame(0);
    }
    // The repaint is also needed for null, so the built-in banner replaces the old frame.
    update();
}

void CShockwaveflash_ads::mousePressEvent(QMouseEvent* event)
{
    // Buttons other than the left one go to the base class handling.
    if (event->button() != Qt::LeftButton)
    {
        QWidget::mousePressEvent(event);
        return;
    }
    // The event is accepted so the press does not propagate to the parent widget.
    event->accept();
    AfxMessageBox(u"点击广告", MB_OK);
}

void CShockwaveflash_ads::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // The pixmap may be null before the first frame is decoded; the built-in banner covers that
    // case.
    const QPixmap frame = m_movie != nullptr ? m_movie->currentPixmap() : QPixmap();
    if (frame.isNull())
    {
        PaintBuiltInBanner(painter);
        return;
    }
    // The fill is needed because ShowAll can leave bars at the sides, and the opaque-paint
    // attribute skips background erasing.
    painter.fillRect(rect(), palette().color(QPalette::Window));
    // Any Quality other than "Low", compared case-insensitively, turns on smooth scaling.
    const bool smooth = m_quality.compare(QLatin1String("Low"), Qt::CaseInsensitive) != 0;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (m_scaleMode.compare(QLatin1String("ShowAll"), Qt::CaseInsensitive) == 0)
    {
        // For example, a 200x100 frame in a 300x75 widget scales to 150x75 and is drawn at x =
        // (300-150)/2 = 75, y = 0.
        const QSize shown = frame.size().scaled(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.drawPixmap(target, frame);
    }
    else
        painter.drawPixmap(rect(), frame);
}

void CShockwaveflash_ads::PaintBuiltInBanner(QPainter& painter) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient background(0, 0, width(), height());
    background.setColorAt(0.0, QColor(0x0B, 0x3D, 0x91));
    background.setColorAt(1.0, QColor(0x1F, 0x9E, 0xC9));
    painter.fillRect(rect(), background);

    // A lightning bolt, the sign of the quick search.
    const qreal unit = height() / 75.0;
    // The figure is laid out on a grid 75 units high, scaled to the widget's height only. At a
    // height of 150, unit is 2 and the bolt's top sits at y 16.
    const QPointF bolt[] = {{34 * unit, 8 * unit},  {18 * unit, 42 * unit}, {31 * unit, 42 * unit},
                            {24 * unit, 67 * unit}, {48 * unit, 30 * unit}, {35 * unit, 30 * unit},
                            {44 * unit, 8 * unit}};
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0xFF, 0xD2, 0x3F));
    painter.drawPolygon(bolt, std::size(bolt));

    QFont title = font();
    title.setPixelSize(qRound(26 * unit));
    title.setBold(true);
    painter.setFont(title);
    painter.setPen(Qt::white);
    // The text starts 60 units from the left, past the bolt's widest point at 48 units, and ends
    // 12 units before the right edge.
    const QRect text = rect().adjusted(qRound(60 * unit), 0, -qRound(12 * unit), 0);
    // The title is bottom-aligned within the top 44 units. The subtitle starts 48 units down and
    // is top-aligned, so the two never overlap.
    painter.drawText(QRect(text.left(), 0, text.width(), qRound(44 * unit)), Qt::AlignLeft | Qt::AlignBottom,
                     QStringLiteral("奥瓦文件搜索"));
    QFont subtitle = font();
    subtitle.setPixelSize(qRound(14 * unit));
    painter.setFont(subtitle);
    painter.setPen(QColor(0xDD, 0xEE, 0xFF));
    painter.drawText(text.adjusted(0, qRound(48 * unit), 0, 0), Qt::AlignLeft | Qt::AlignTop,
                     QStringLiteral("NTFS 文件名即时搜索，输入即见结果"));
}
