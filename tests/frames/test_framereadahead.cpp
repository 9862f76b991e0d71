// Frames read and worked on ahead of their taker: the frames within the
// read-ahead's depth keep their images; while the taker lags, the workers go
// on with frames that give their images back and keep their results and
// the size of their first image.
#include "frames/framereadahead.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

TEST(FrameReadAhead, FramesBeyondTheDepthKeepTheirResultsAndTheirImagesSize)
{
    QStringList files;
    for (int i = 0; i < 10; ++i)
        files << QStringLiteral("frame%1").arg(i);
    using Ahead = FrameReadAhead<int>;
    std::atomic<int> worked{0};
    // (frame 3 holds no image; the others 6 x 4 pixels of their number)
    Ahead::Load load = [](const QString &path, const std::vector<int> &, const std::vector<int> &,
                          Ahead::Frame &frame) {
        const int index = path.mid(5).toInt();
        frame.status = FrameLoadStatus::Loaded;
        if (index == 3)
            return;
        auto *image = new CImgObj<float>;
        if (image->resize(6, 4))
            for (int k = 0; k < 24; ++k)
                image->data()[k] = float(index);
        frame.images.push_back(image);
    };
    Ahead::Work work = [&worked](int index, Ahead::Frame &frame, int) {
        frame.result = frame.images.empty() ? -1 : int(frame.images.front()->data()[5]) * 10 + index;
        ++worked;
    };
    // depth 1 and 4 more: frames 0 to 5 start before anything is taken
    Ahead ahead(files, {}, {}, 2, 1, work, load, 4);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (worked < 6 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(worked, 6);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(worked, 6);  // no further frame before the taker moves on

    for (int i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(i);
        Ahead::Frame frame = ahead.take(i);
        ASSERT_EQ(frame.status, FrameLoadStatus::Loaded);
        EXPECT_EQ(frame.result, i == 3 ? -1 : i * 11);
        if (i <= 1) {
            EXPECT_FALSE(frame.imagesReleased);
        } else if (i <= 5) {
            EXPECT_TRUE(frame.imagesReleased);
            EXPECT_TRUE(frame.images.empty());
            EXPECT_EQ(frame.hasImage, i != 3);
            EXPECT_EQ(frame.width, i == 3 ? 0 : 6);
            EXPECT_EQ(frame.height, i == 3 ? 0 : 4);
        }
        if (!frame.imagesReleased && i != 3) {
            ASSERT_EQ(frame.images.size(), 1u);
            EXPECT_EQ(frame.images.front()->data()[0], float(i));
        }
        frame.releaseImages();
    }
}
