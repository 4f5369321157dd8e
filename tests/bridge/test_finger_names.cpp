// Fingerprint slot names and hands.
#include "bridge/finger_names.h"
#include "tests/support/test_main.h"

#include <QtTest>

using namespace movra;

// Checks the mapping between a fingerprint slot number and its Persian name, hand and finger.
// names_data() supplies the rows and names() runs once per row. Slots 0 to 9 run from the left
// little finger across both thumbs to the right little finger. Numbers outside that range get a
// numbered fallback name and no slot.
class FingerNamesTest : public QObject {
    Q_OBJECT
private slots:
    void names_data();
    void names();
};

void FingerNamesTest::names_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("hand");   // 0 left, 1 right, -1 none
    QTest::addColumn<int>("finger"); // thumb 0 .. little 4
    QTest::newRow("0") << 0 << "انگشت کوچک چپ" << 0 << 4;
    QTest::newRow("1") << 1 << "انگشت حلقه چپ" << 0 << 3;
    QTest::newRow("2") << 2 << "انگشت میانی چپ" << 0 << 2;
    QTest::newRow("3") << 3 << "انگشت اشاره چپ" << 0 << 1;
    QTest::newRow("4") << 4 << "انگشت شست چپ" << 0 << 0;
    QTest::newRow("5") << 5 << "انگشت شست راست" << 1 << 0;
    QTest::newRow("6") << 6 << "انگشت اشاره راست" << 1 << 1;
    QTest::newRow("7") << 7 << "انگشت میانی راست" << 1 << 2;
    QTest::newRow("8") << 8 << "انگشت حلقه راست" << 1 << 3;
    QTest::newRow("9") << 9 << "انگشت کوچک راست" << 1 << 4;
    QTest::newRow("-1") << -1 << "انگشت شماره -۱" << -1 << -1;
    QTest::newRow("12") << 12 << "انگشت شماره ۱۲" << -1 << -1;
}

void FingerNamesTest::names()
{
    QFETCH(int, index);
    QFETCH(QString, name);
    QFETCH(int, hand);
    QFETCH(int, finger);
    QCOMPARE(finger_name(index), name);
    const auto slot = finger_slot(index);
    // A row with hand -1 expects an empty result, so the comparisons that read the slot stay
    // behind the check below.
    QCOMPARE(slot.has_value(), hand >= 0);
    if (slot) {
        QCOMPARE(int(slot->hand), hand);
        QCOMPARE(int(slot->finger), finger);
        QCOMPARE(finger_index(slot->hand, slot->finger), index);
    }
}

MOVRA_TEST_GUILESS_MAIN(FingerNamesTest)
#include "test_finger_names.moc"
