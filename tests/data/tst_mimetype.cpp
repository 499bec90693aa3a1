// The MIME type of ROM images claims *.rom, an extension that any firmware image may carry:
// the type of a particular machine that claims it too must win. Checked with Qt's MIME
// database on a scratch data folder that holds only veclan's type and such a rival.

#include <QDir>
#include <QFile>
#include <QMimeDatabase>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A type of another package, at the default glob weight of 50. Between equal weights Qt takes
// the first type by name: this one sorts after veclan's, so that only the weight decides.
const char kRival[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<mime-info xmlns=\"http://www.freedesktop.org/standards/shared-mime-info\">\n"
    "  <mime-type type=\"application/x-zx81-rom\">\n"
    "    <comment>ZX81 ROM image</comment>\n"
    "    <glob pattern=\"*.rom\"/>\n"
    "  </mime-type>\n"
    "</mime-info>\n";
} // namespace

class TestMimeType : public QObject {
    Q_OBJECT
private slots:
    void machineTypeWinsTheRomExtension();
};

void TestMimeType::machineTypeWinsTheRomExtension()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    const QString packages = data.filePath(QStringLiteral("mime/packages"));
    QVERIFY(QDir().mkpath(packages));
    QVERIFY(QFile::copy(QStringLiteral(VECLAN_MIME_XML), packages + QStringLiteral("/veclan.xml")));
    QFile rival(packages + QStringLiteral("/zx81.xml"));
    QVERIFY(rival.open(QIODevice::WriteOnly));
    rival.write(kRival);
    rival.close();
    // Only the scratch folder: the machine's own MIME types stay out.
    qputenv("XDG_DATA_HOME", data.filePath(QStringLiteral("home")).toLocal8Bit());
    qputenv("XDG_DATA_DIRS", data.path().toLocal8Bit());

    const QMimeDatabase db;
    const QMimeType rom = db.mimeTypeForName(QStringLiteral("application/x-vector-rom"));
    QVERIFY2(rom.isValid(), "veclan's MIME type was not read");
    QVERIFY(rom.globPatterns().contains(QStringLiteral("*.rom")));
    QCOMPARE(db.mimeTypeForFile(QStringLiteral("game.rom"), QMimeDatabase::MatchExtension).name(),
             QStringLiteral("application/x-zx81-rom"));
}

QTEST_GUILESS_MAIN(TestMimeType)
#include "tst_mimetype.moc"
