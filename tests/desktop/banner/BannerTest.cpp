// SPDX-License-Identifier: GPL-3.0-or-later
#include "BoxRecorder.h"
#include "Shockwaveflash_ads.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

namespace
{
// The image is 600×75, the same size the tests give the banner, so a movie scaled into the banner
// fills it with one colour. The PNG bytes are returned from memory and are empty if encoding
// fails.
QByteArray PngOf(const QColor& colour)
{
    QImage image(600, 75, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QColor CentreColour(QWidget& widget)
{
    // grab() paints the widget as it is now; for a 600×75 banner the sample is taken at (300, 37).
    return widget.grab().toImage().pixelColor(widget.width() / 2, widget.height() / 2);
}

// A movie server on the loopback interface: answers "/fast.png" at once and holds any
// other request open without answering, noting when its client goes away.
class MovieServer final : public QTcpServer
{
public:
    explicit MovieServer(QByteArray movie) : m_movie(std::move(movie))
    {
        listen(QHostAddress::LocalHost);
        connect(this, &QTcpServer::newConnection, this, &MovieServer::Accept);
    }
    QString Url(const QString& path) const
    {
        return QStringLiteral("http://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    // Both counters only ever go up; the tests poll them with QTRY_COMPARE while the event loop
    // runs.
    int heldRequests = 0;
    int droppedHeldRequests = 0;

private:
    void Accept()
    {
        // Drains every queued connection; each socket is answered on its own readyRead.
        while (QTcpSocket* socket = nextPendingConnection())
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(socket); });
    }
    void Answer(QTcpSocket* socket)
    {
        // The request is judged by whatever has arrived at this readyRead; any path other than
        // /fast.png is counted and never answered.
        const QByteArray request = socket->readAll();
        if (!request.startsWith("GET /fast.png"))
        {
            ++heldRequests;
            // The client dropping a held request is how a test sees that a load in flight was
            // cancelled.
            connect(socket, &QTcpSocket::disconnected, this, [this] { ++droppedHeldRequests; });
            return;
        }
        // An HTTP/1.0 reply with Content-Length, followed by closing the connection, marks where
        // the body ends.
        socket->write("HTTP/1.0 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                      QByteArray::number(m_movie.size()) + "\r\n\r\n" + m_movie);
        // disconnectFromHost() writes out any pending data before it closes.
        socket->disconnectFromHost();
    }

    QByteArray m_movie;
};
} // namespace

class BannerTest : public QObject
{
    Q_OBJECT

private slots:
    void startsWithTheDesignedPlayerState()
    {
        CShockwaveflash_ads banner(nullptr);
        QCOMPARE(banner.property("WMode").toString(), QStringLiteral("Window"));
        QCOMPARE(banner.property("Quality").toString(), QStringLiteral("High"));
        QCOMPARE(banner.property("ScaleMode").toString(), QStringLiteral("ShowAll"));
        QCOMPARE(banner.property("AllowNetworking").toString(), QStringLiteral("all"));
        QCOMPARE(banner.property("AllowFullScreen").toBool(), false);
        // A new banner has no movie yet and draws its built-in banner.
        QVERIFY(!banner.HasMovie());
    }

    // The press stops at the box: the movie never sees it.
    void leftClickShowsTheBoxAndOnlyTheBox()
    {
        CShockwaveflash_ads banner(nullptr);
        banner.resize(600, 75);
        BoxRecorder boxes;
        // (300, 30) lies inside the 600×75 banner.
        QTest::mouseClick(&banner, Qt::LeftButton, {}, QPoint(300, 30));
        QCOMPARE(boxes.Texts(), QStringList{QStringLiteral("点击广告")});
        // Only an OK box is raised, with no icon or extra buttons.
        QCOMPARE(boxes.boxes[0].type, UINT(MB_OK));
        QTest::mouseClick(&banner, Qt::RightButton, {}, QPoint(300, 30));
        // A right click raises no box, so the count stays at one.
        QCOMPARE(boxes.boxes.size(), 1);
    }

    // A movie file is shown scaled into the banner; one that cannot be had leaves the
    // built-in banner.
    void playsAMovieFileAndFallsBackToTheBuiltInBanner()
    {
        QTemporaryDir folder;
        QFile movie(folder.filePath(QStringLiteral("banner.png")));
        QVERIFY(movie.open(QIODevice::WriteOnly));
        movie.write(PngOf(QColor(0x20, 0xC0, 0x40)));
        // Closing flushes the PNG to disk before the banner reads it.
        movie.close();

        CShockwaveflash_ads banner(nullptr);
        banner.resize(600, 75);
        // The built-in banner is sampled before any movie is loaded, so the fallback can be
        // compared against it later.
        const QColor builtIn = CentreColour(banner);
        banner.LoadMovie(0, movie.fileName());
        banner.Play();
        // A local file is shown as soon as Play() is called after the load.
        QVERIFY(banner.HasMovie());
        QCOMPARE(CentreColour(banner), QColor(0x20, 0xC0, 0x40));

        // A missing file clears the current movie and brings back the built-in drawing.
        banner.LoadMovie(0, folder.filePath(QStringLiteral("missing.gif")));
        QVERIFY(!banner.HasMovie());
        QCOMPARE(CentreColour(banner), builtIn);
        // Without this, a built-in banner that happened to be the movie's colour would make the
        // fallback check prove nothing.
        QVERIFY(builtIn != QColor(0x20, 0xC0, 0x40));
    }

    // Network loads run in the background; a newer load cancels the one in flight.
    void networkLoadNeverBlocksAndANewerLoadCancelsTheOld()
    {
        MovieServer server(PngOf(QColor(0xC0, 0x20, 0x80)));
        CShockwaveflash_ads banner(nullptr);
        banner.resize(600, 75);

        QElapsedTimer clock;
        clock.start();
        // "/held.swf" is never answered, so this load stays in flight.
        banner.LoadMovie(0, server.Url(QStringLiteral("/held.swf")));
        banner.Play();
        // LoadMovie and Play return within a second even though the server never replies, so
        // neither waits on the network.
        QVERIFY(clock.elapsed() < 1000);
        // QTRY_COMPARE runs the event loop and retries until the request arrives or the default
        // timeout of 5 s runs out.
        QTRY_COMPARE(server.heldRequests, 1);
        QVERIFY(!banner.HasMovie());

        // The second load replaces the held one while that one is still pending.
        banner.LoadMovie(0, server.Url(QStringLiteral("/fast.png")));
        banner.Play();
        QTRY_VERIFY(banner.HasMovie());
        // The held connection closing from the client side shows that the older load was aborted.
        QTRY_COMPARE(server.droppedHeldRequests, 1);
        // The centre now shows /fast.png's colour, so the older load left nothing behind.
        QCOMPARE(CentreColour(banner), QColor(0xC0, 0x20, 0x80));
    }

    // A movie that cannot be fetched replaces the one shown with the built-in banner.
    void failedNetworkLoadShowsTheBuiltInBanner()
    {
        QTemporaryDir folder;
        QFile movie(folder.filePath(QStringLiteral("banner.png")));
        QVERIFY(movie.open(QIODevice::WriteOnly));
        movie.write(PngOf(Qt::white));
        movie.close();
        CShockwaveflash_ads banner(nullptr);
        banner.resize(600, 75);
        banner.LoadMovie(0, movie.fileName());
        // A local file gives a movie straight away, even before Play() is called.
        QVERIFY(banner.HasMovie());

        // Nothing normally listens on port 1 of the loopback address, so this fetch fails quickly.
        banner.LoadMovie(0, QStringLiteral("http://127.0.0.1:1/200906/16/178843_sy-dt.swf"));
        banner.Play();
        // The failure takes away the movie loaded earlier, not only the pending one.
        QTRY_VERIFY(!banner.HasMovie());
    }
};

QTEST_MAIN(BannerTest)
#include "BannerTest.moc"
