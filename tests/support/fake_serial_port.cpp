/*
 * Plays a device's side of a byte conversation from a list of steps. Written bytes gather in
 * m_unmatched; PlaySteps takes as many as the next step needs, compares them and puts the reply
 * into m_input, from which ReadSome serves the host. Bytes scheduled with DeliverLater reach
 * m_input only when a read finds it empty and its time-out spans their arrival on the attached
 * clock. A mismatch is a non-fatal test failure, so the script plays on.
 */
#include "tests/support/fake_serial_port.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "tests/support/fake_clock.h"

namespace fw::test {
namespace {

// With the default limit, 40 bytes print as 32 pairs followed by " ...", which keeps failure
// messages short.
std::string Hex(const Bytes& bytes, std::size_t limit = 32) {
  std::string text;
  for (std::size_t i = 0; i < bytes.size() && i < limit; ++i) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02X", bytes[i]);
    if (i != 0) text += ' ';
    text += digits;
  }
  if (bytes.size() > limit) text += " ...";
  return text;
}

}  // namespace

FakeSerialPort::Step FakeSerialPort::Expect(Bytes bytes, Bytes reply, std::string comment) {
  return Step{std::move(bytes), 0, std::move(reply), false, std::move(comment)};
}

FakeSerialPort::Step FakeSerialPort::ExpectAny(std::size_t count, Bytes reply, std::string comment) {
  return Step{{}, count, std::move(reply), false, std::move(comment)};
}

FakeSerialPort::Step FakeSerialPort::HangUpAfter(Bytes bytes, Bytes reply, std::string comment) {
  return Step{std::move(bytes), 0, std::move(reply), true, std::move(comment)};
}

void FakeSerialPort::Script(std::vector<Step> steps) {
  m_scripted = true;
  for (auto& step : steps) m_steps.push_back(std::move(step));
  // Playing at once lets a leading step that needs no bytes send its reply before the host writes
  // anything.
  PlaySteps();
}

void FakeSerialPort::Deliver(const Bytes& bytes) { m_input.insert(m_input.end(), bytes.begin(), bytes.end()); }

std::string FakeSerialPort::StepName(std::size_t index) const {
  const std::string& comment = m_steps[index].comment;
  return "step " + std::to_string(index) + (comment.empty() ? "" : " (" + comment + ")");
}

// Steps match the byte stream, not the Write() calls: a single write of 25 bytes plays a 1-byte
// step and then a 24-byte step, and several short writes can fill one step.
void FakeSerialPort::PlaySteps() {
  while (m_nextStep < m_steps.size()) {
    const Step& step = m_steps[m_nextStep];
    const std::size_t needed = step.expect.empty() ? step.anyCount : step.expect.size();
    // Too few bytes so far: they stay in m_unmatched until a later write completes the step.
    if (m_unmatched.size() < needed) return;
    const Bytes taken(m_unmatched.begin(), m_unmatched.begin() + static_cast<std::ptrdiff_t>(needed));
    if (!step.expect.empty() && taken != step.expect) {
      ADD_FAILURE() << StepName(m_nextStep) << ": the host wrote " << Hex(taken) << ", expected "
                    << Hex(step.expect);
    }
    // Taken even after a mismatch, so the following steps still start at their own bytes.
    m_unmatched.erase(m_unmatched.begin(), m_unmatched.begin() + static_cast<std::ptrdiff_t>(needed));
    Deliver(step.reply);
    if (step.hangUp) m_hungUp = true;
    ++m_nextStep;
  }
  // Without a script, written bytes just gather. With one, clearing the surplus keeps the next
  // write from reporting it again.
  if (m_scripted && !m_unmatched.empty()) {
    ADD_FAILURE() << "the host wrote " << Hex(m_unmatched) << " after the script ended";
    m_unmatched.clear();
  }
}

Result<void> FakeSerialPort::Open(const std::string& deviceName) {
  m_events.push_back("open " + deviceName);
  if (m_openError) return Fail(*m_openError);
  m_open = true;
  m_openedName = deviceName;
  return {};
}

Result<void> FakeSerialPort::Close() {
  m_events.push_back("close");
  if (!m_open) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  m_open = false;
  return {};
}

Result<void> FakeSerialPort::Purge() {
  m_events.push_back("purge");
  if (!m_open) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  ++m_purges;
  // Only input that has already arrived is dropped; arrivals in m_later still come.
  m_input.clear();
  return {};
}

Result<void> FakeSerialPort::Write(std::span<const std::uint8_t> bytes) {
  m_events.push_back("write " + std::to_string(bytes.size()));
  if (!m_open) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  if (m_hungUp) return Fail(ErrorCode::kPortIoFailed, "fake: the line was hung up");
  m_writeCalls.emplace_back(bytes.begin(), bytes.end());
  m_unmatched.insert(m_unmatched.end(), bytes.begin(), bytes.end());
  PlaySteps();
  return {};
}

void FakeSerialPort::DeliverLater(std::chrono::nanoseconds after, Bytes bytes) {
  const std::chrono::nanoseconds now = m_clock != nullptr ? m_clock->Elapsed() : std::chrono::nanoseconds(0);
  m_later.emplace_back(now + after, std::move(bytes));
  // A stable sort keeps batches due at the same moment in the order they were scheduled.
  std::stable_sort(m_later.begin(), m_later.end(),
                   [](const auto& left, const auto& right) { return left.first < right.first; });
}

Result<std::size_t> FakeSerialPort::ReadSome(std::span<std::uint8_t> buffer, std::chrono::milliseconds timeout) {
  if (!m_open) return Fail(ErrorCode::kPortIoFailed, "the port is not open");
  // An arrival exactly at the deadline counts: at 100 ms elapsed with a 50 ms time-out, bytes due
  // at 150 ms are delivered and the clock stops at 150 ms.
  if (m_input.empty() && !m_later.empty() && m_clock != nullptr &&
      m_later.front().first <= m_clock->Elapsed() + timeout) {
    // The read waits until the next bytes arrive.
    if (m_later.front().first > m_clock->Elapsed()) m_clock->Advance(m_later.front().first - m_clock->Elapsed());
    m_input.insert(m_input.end(), m_later.front().second.begin(), m_later.front().second.end());
    m_later.pop_front();
  }
  if (m_input.empty()) {
    // Tested only once the input is empty, so the last reply before a hang-up can still be read.
    if (m_hungUp) {
      m_events.push_back("hung up");
      return Fail(ErrorCode::kPortIoFailed, "fake: the line was hung up");
    }
    m_events.push_back("timeout");
    ++m_timeouts;
    m_timeoutsAsked.push_back(timeout);
    if (m_clock != nullptr) m_clock->Advance(timeout);
    // A time-out is a successful read of zero bytes, not an error.
    return std::size_t{0};
  }
  std::size_t count = std::min(buffer.size(), m_input.size());
  if (m_chunkLimit != 0) count = std::min(count, m_chunkLimit);
  std::copy_n(m_input.begin(), count, buffer.begin());
  m_input.erase(m_input.begin(), m_input.begin() + static_cast<std::ptrdiff_t>(count));
  m_events.push_back("read " + std::to_string(count));
  return count;
}

Bytes FakeSerialPort::Written() const {
  Bytes all;
  for (const auto& call : m_writeCalls) all.insert(all.end(), call.begin(), call.end());
  return all;
}

}  // namespace fw::test
