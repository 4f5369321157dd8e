#pragma once
// A comparison of two JSON values that shows both in full when they differ.
#include "core/json_io.h"

#include <QTest>

#define JSON_COMPARE(actual, expected) \
    do { \
        const movra::Json actual_ = (actual); \
        const movra::Json expected_ = (expected); \
        QVERIFY2(actual_ == expected_, \
                 qPrintable(QString::fromStdString(actual_.dump() + " != " + expected_.dump()))); \
    } while (0)
