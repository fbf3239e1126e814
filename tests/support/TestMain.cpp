// Shared main() of every test binary: a private home folder (tests never touch the real one),
// headless Qt, then GoogleTest.
#include "PrivateHome.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    TestSupport::PrivateHome home;
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
