// Fixed-capacity FIFO of float samples: appending beyond the capacity drops the oldest samples, and nothing
// allocates after construction, so a real-time reader can pop from it.
//
//   SampleRing queue(60 * rate);
//   queue.append(samples);            // keeps only the newest `capacity` samples
//   float s = queue.pop_front_or(0.0f);
//
// Not thread-safe: the owner locks around it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>

namespace halvet {

class SampleRing {
public:
    // Storage is left uninitialised so that pages are only touched as the queue actually fills.
    explicit SampleRing(std::size_t capacity)
        : m_capacity(std::max<std::size_t>(capacity, 1)), m_data(new float[m_capacity]) {}

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    std::size_t capacity() const { return m_capacity; }

    void append(std::span<const float> samples) {
        if (samples.size() >= m_capacity) {
            samples = samples.last(m_capacity);
            m_head = 0;
            m_size = 0;
        }
        const std::size_t overflow = (m_size + samples.size() > m_capacity) ? m_size + samples.size() - m_capacity : 0;
        drop_front(overflow);
        std::size_t tail = (m_head + m_size) % m_capacity;
        for (float x : samples) {
            m_data[tail] = x;
            tail = tail + 1 == m_capacity ? 0 : tail + 1;
        }
        m_size += samples.size();
    }

    float pop_front_or(float fallback) {
        if (m_size == 0) {
            return fallback;
        }
        const float x = m_data[m_head];
        m_head = m_head + 1 == m_capacity ? 0 : m_head + 1;
        --m_size;
        return x;
    }

    // i counts from the oldest sample.
    float& operator[](std::size_t i) { return m_data[(m_head + i) % m_capacity]; }

    // Keeps the oldest k samples.
    void truncate(std::size_t k) { m_size = std::min(m_size, k); }

    void drop_front(std::size_t n) {
        n = std::min(n, m_size);
        m_head = (m_head + n) % m_capacity;
        m_size -= n;
    }

private:
    std::size_t m_capacity;
    std::unique_ptr<float[]> m_data;
    std::size_t m_head = 0;
    std::size_t m_size = 0;
};

}  // namespace halvet
