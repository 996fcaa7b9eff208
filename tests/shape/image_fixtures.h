// Gray and integral images on the C heap for the window tests.
#pragma once

#include "shape/gray_image.h"

#include <cstdlib>
#include <cstring>
#include <random>

// Exact-size heap buffers, so that the sanitizer sees any write past a record.
class GrayImage {
public:
    GrayImage(int w, int h) : buf_(std::malloc(ImageCharBuffSize(w, h))), img_(makeImageChar_buff(buf_, w, h)) {}
    ~GrayImage() { std::free(buf_); }
    GrayImage(const GrayImage&) = delete;
    GrayImage& operator=(const GrayImage&) = delete;
    ImageChar* get() const { return img_; }
    MUInt8& at(int x, int y) const { return img_->rows[y][x]; }
    void fill(MUInt8 v) const {
        for (int y = 0; y < img_->height; ++y) std::memset(img_->rows[y], v, std::size_t(img_->width));
    }
    void randomize(std::mt19937& rng) const {
        for (int y = 0; y < img_->height; ++y)
            for (int x = 0; x < img_->width; ++x) img_->rows[y][x] = MUInt8(rng());
    }

private:
    void* buf_;
    ImageChar* img_;
};

class IntImage {
public:
    IntImage(int w, int h) : buf_(std::malloc(ImageIntBuffSize(w, h))), img_(makeImageInt_buff(buf_, w, h)) {
        // Stale contents: the integral must not depend on what the buffer held.
        std::memset(img_->rows[0], 0x5A, sizeof(MInt32) * std::size_t(w) * std::size_t(h));
    }
    ~IntImage() { std::free(buf_); }
    IntImage(const IntImage&) = delete;
    IntImage& operator=(const IntImage&) = delete;
    ImageInt* get() const { return img_; }

private:
    void* buf_;
    ImageInt* img_;
};

// Both integral images of a gray image.
struct Integrals {
    IntImage sums, squares;
    explicit Integrals(const GrayImage& g)
        : sums(g.get()->width + 1, g.get()->height + 1), squares(g.get()->width + 1, g.get()->height + 1) {
        IntegImage(g.get(), sums.get(), squares.get());
    }
};
