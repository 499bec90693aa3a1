// The window's error box tells an archive's refusal in the user's language, its number kept, and
// every other error as the system words it, in any language: the real window, offscreen, loading
// real files, with the translators the program installs for a Russian user and with none (C).

#include "frontend/translations.h"
#include "startedwindow.h"
#include "modaldriver.h"
#include "support/refusedarchives.h"

#include <QCoreApplication>
#include <QLocale>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

using namespace veclan;
using veclan::test::ModalDriver;
using veclan::test::Refusal;

namespace {

constexpr int kNoLoad = -1;

// The program's languages for the locale given, for as long as it stands.
class Language {
public:
    explicit Language(const QLocale &locale) { speakLanguage(locale); }
    ~Language()
    {
        for (QTranslator *translator : QCoreApplication::instance()->findChildren<QTranslator *>())
            delete translator;
    }
    Language(const Language &) = delete;
    Language &operator=(const Language &) = delete;
};

} // namespace

class TestRefusalTexts : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void errorBoxSpeaksTheUsersLanguage_data();
    void errorBoxSpeaksTheUsersLanguage();

private:
    QTemporaryDir dir_;
};

void TestRefusalTexts::initTestCase()
{
    QVERIFY(dir_.isValid());
}

void TestRefusalTexts::errorBoxSpeaksTheUsersLanguage_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<int>("refusal");      // the file loaded, a Refusal; kNoLoad: none
    QTest::addColumn<QString>("portText"); // P6's edit as the window starts
    QTest::addColumn<QString>("shown");    // the error box's text

    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString zero = QStringLiteral("0");
    // Each of them ends in a letter, and the box puts a full stop after it.
    for (const test::RefusalCase &c : test::refusalCases()) {
        QTest::addRow("%s, C", c.name) << QLocale::c() << int(c.refusal) << zero << c.english + u'.';
        QTest::addRow("%s, Russian", c.name) << russian << int(c.refusal) << zero << c.russian + u'.';
    }
    // One of the system's texts with a value put in, as it is.
    const QString notANumber = QStringLiteral("'abc' is not a valid integer value.");
    QTest::newRow("a port text that is no number, C") << QLocale::c() << kNoLoad << QStringLiteral("abc") << notANumber;
    QTest::newRow("a port text that is no number, Russian") << russian << kNoLoad << QStringLiteral("abc") << notANumber;
}

void TestRefusalTexts::errorBoxSpeaksTheUsersLanguage()
{
    QFETCH(QLocale, locale);
    QFETCH(int, refusal);
    QFETCH(QString, portText);
    QFETCH(QString, shown);

    const QString path = refusal == kNoLoad ? QString() : test::writeRefused(dir_.path(), Refusal(refusal));
    QVERIFY(refusal == kNoLoad || !path.isEmpty());
    const Language language(locale);
    QStringList boxes;
    ModalDriver driver([&](QWidget *modal) {
        if (auto *box = qobject_cast<QMessageBox *>(modal))
            boxes << box->text();
        ModalDriver::pressOk(modal);
    });

    Options options;
    options.listen = QHostAddress::LocalHost;
    options.portTexts = {QStringLiteral("0"), portText, QStringLiteral("0")};
    options.notify = false;
    test::StartedWindow form(options);
    form.FormCreate();
    form.show();
    if (!path.isEmpty())
        form.automation().load(path);
    QTRY_COMPARE(boxes.size(), 1);
    QCOMPARE(boxes.first(), shown);
}

QTEST_MAIN(TestRefusalTexts)
#include "tst_refusaltexts.moc"
