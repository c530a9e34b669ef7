// The stand-in host's fault injection: which calls count, and how the armed
// one fails.
#include "dzgzio.h"
#include "hostfaults.h"
#include "support/testscenes.h"

#include <QBuffer>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <new>

namespace {

class HostFaultsTest : public ::testing::Test {
protected:
    // The tests share the fault state behind hostFaults(), so a fault that is still armed when a
    // test ends, perhaps early, could fire in a later one.
    void TearDown() override { hostFaults().disarm(); }
    DzApp app;
};

TEST_F(HostFaultsTest, TheArmedQueryAnswersNothingOnceAndTheOthersAnswer) {
    DzObject *object =
        meshObject(resolutionElement(0, false, 0, false), baseTriangle(), std::nullopt);
    addToScene(new DzNode(QStringLiteral("Chair")))->setObject(object);
    // Arming comes after the scene is built, and the counts checked below take in only the four
    // queries that follow it.
    hostFaults().arm(HostFaultKind::NothingReturned, 2);
    EXPECT_NE(object->getCachedGeometry(), nullptr);
    EXPECT_EQ(object->getCachedGeometry(), nullptr);
    EXPECT_NE(object->getCachedGeometry(), nullptr);
    EXPECT_EQ(object->getNumModifiers(), 0) << "a call that always answers is not counted here";
    EXPECT_EQ(hostFaults().calls(HostFaultKind::NothingReturned), 3);
    // The three geometry queries and getNumModifiers: a call that cannot answer nothing can still
    // run out of memory, so it counts for this kind.
    EXPECT_EQ(hostFaults().calls(HostFaultKind::OutOfMemory), 4);
    EXPECT_TRUE(hostFaults().firedAt().contains(QLatin1String("DzObject::getCachedGeometry")));
}

TEST_F(HostFaultsTest, AnyCallCanThrowBadAlloc) {
    auto *node = addToScene(new DzNode(QStringLiteral("Chair")));
    // getName is call 1 and passes, the first getLabel is call 2 and throws, and the second
    // getLabel is call 3 and answers again.
    hostFaults().arm(HostFaultKind::OutOfMemory, 2);
    EXPECT_EQ(node->getName(), QStringLiteral("Chair"));
    EXPECT_THROW(node->getLabel(), std::bad_alloc);
    EXPECT_EQ(node->getLabel(), QStringLiteral("Chair"));
    EXPECT_TRUE(hostFaults().firedAt().contains(QLatin1String("DzElement::getLabel")));
}

// The recorder reads labels inside a property write, and a rebuild reads
// "lodlevel" during an event pass: neither is a call of the plug-in's.
TEST_F(HostFaultsTest, OnlyThePlugInsOwnCallsCount) {
    DzElement *resolution = resolutionElement(1, false, 2, false);
    addToScene(new DzNode(QStringLiteral("Chair")))
        ->setObject(meshObject(resolution, baseTriangle(), highResolutionQuad()));
    auto *lod = qobject_cast<DzIntProperty *>(resolution->getProperty(0));
    // Disarming also starts the counts afresh, so the 1 expected below is setValue alone.
    hostFaults().disarm();
    lod->setValue(0);
    EXPECT_EQ(hostFaults().calls(HostFaultKind::OutOfMemory), 1);
    QCoreApplication::processEvents();
    // This shows that the event pass did rebuild; otherwise the unchanged counts below would prove
    // nothing.
    EXPECT_EQ(app.recorder().steps().filter(QStringLiteral("rebuild")).size(), 1);
    EXPECT_EQ(hostFaults().calls(HostFaultKind::OutOfMemory), 1);
    EXPECT_EQ(hostFaults().calls(HostFaultKind::NothingReturned), 0);
}

TEST_F(HostFaultsTest, TheArmedWriteToTheFileFailsOnceAndOnlyThatOne) {
    // Each writeFails() stands for one write: asking it is what moves the count on.
    hostFaults().arm(HostFaultKind::WriteFails, 2);
    EXPECT_FALSE(hostFaults().writeFails());
    EXPECT_TRUE(hostFaults().writeFails());
    EXPECT_EQ(hostFaults().firedAt(), QStringLiteral("a write to the file"));
    EXPECT_FALSE(hostFaults().writeFails());
    EXPECT_EQ(hostFaults().calls(HostFaultKind::WriteFails), 3);
}

} // namespace
