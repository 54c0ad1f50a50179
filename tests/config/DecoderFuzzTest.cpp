// Random and mutated input for the two list decoders: they must never crash, and whatever they
// accept must survive a round trip unchanged.

#include "config/MountSpec.h"
#include "config/ServerConnection.h"

#include "support/QtPrinters.h"

#include <gtest/gtest.h>

#include <QRandomGenerator>

namespace {

constexpr int kIterations = 20000;

const QByteArray kSeeds[] = {
    R"([{"proto":"smb","host":"nas.local","path":"Media","port":445}])",
    R"([{"id":"default","name":"NAS","host":"nas","proto":"webdavInsecure","port":8080}])",
    R"([{"proto":"webdav","host":"h","path":"a/b c/ü"},{"proto":"afp","host":"","path":""}])",
};

const QByteArray kTokens[] = {"{",     "}",         "[",        "]",       ",",     ":",
                              "\"",    "null",      "true",     "-1",      "1e309", "65535",
                              "65536", "\"proto\"", "\"port\"", "\\u0000", "\xff",  "\"smb\""};

QByteArray mutate(QByteArray input, QRandomGenerator& random)
{
    const int edits = 1 + int(random.bounded(4));
    for (int i = 0; i < edits; ++i) {
        const qsizetype at = input.isEmpty() ? 0 : qsizetype(random.bounded(quint32(input.size())));
        switch (random.bounded(4)) {
        case 0:
            input.remove(at, 1 + qsizetype(random.bounded(8)));
            break;
        case 1:
            input.insert(at, kTokens[random.bounded(quint32(std::size(kTokens)))]);
            break;
        case 2:
            if (!input.isEmpty()) {
                input[at] = char(random.bounded(256));
            }
            break;
        default:
            input.truncate(at);
            break;
        }
    }
    return input;
}

template <typename T> void checkDecoder(const QByteArray& blob)
{
    if (const auto decoded = T::decodeList(blob)) {
        EXPECT_EQ(T::decodeList(T::encodeList(*decoded)), decoded) << blob.toStdString();
    }
}

} // namespace

TEST(DecoderFuzz, RandomAndMutatedBlobs)
{
    QRandomGenerator random(20261212); // fixed seed: a failure reproduces
    int accepted = 0;
    for (int i = 0; i < kIterations; ++i) {
        QByteArray blob;
        if (i % 4 == 0) {
            blob.resize(qsizetype(random.bounded(64)));
            for (char& c : blob) {
                c = char(random.bounded(256));
            }
        } else {
            blob = mutate(kSeeds[random.bounded(quint32(std::size(kSeeds)))], random);
        }
        checkDecoder<MountSpec>(blob);
        checkDecoder<ServerConnection>(blob);
        accepted += MountSpec::decodeList(blob).has_value() + ServerConnection::decodeList(blob).has_value();
    }
    EXPECT_GT(accepted, 0) << "the mutations should leave some input valid";
}
