/*
 * Implements the PDF result channel. open creates the shared state with a sender count of one,
 * clone and release raise and lower that count under the lock, and the receiver's destructor marks
 * the receiver gone and empties the queue. send_pdf_result queues a value and wakes the waiter.
 * recv_pdf_result blocks until a value arrives or the count reaches zero, so the receiver stops
 * waiting once every sender has gone.
 */
#include "pdf_result_channel.h"

namespace brivane_host {

std::pair<PdfResultSender, PdfResultReceiver> PdfResultChannel::open() {
  auto channel = std::make_shared<PdfResultChannel>();
  // The sender constructor does not count itself, so the count is set here to match the one sender
  // returned below.
  channel->senders_ = 1;
  return {PdfResultSender(channel), PdfResultReceiver(channel)};
}

PdfResultSender::PdfResultSender(std::shared_ptr<PdfResultChannel> channel)
    : channel_(std::move(channel)) {}

PdfResultSender& PdfResultSender::operator=(PdfResultSender&& other) noexcept {
  if (this != &other) {
    release();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

PdfResultSender::~PdfResultSender() { release(); }

void PdfResultSender::release() {
  if (!channel_) return;
  // Moving the pointer out first leaves this sender empty, so a later release, such as the
  // destructor after a move-assignment, does nothing.
  auto channel = std::move(channel_);
  std::lock_guard guard(channel->lock_);
  // The last sender wakes every waiter so that a receiver blocked in recv_pdf_result can return
  // none.
  if (--channel->senders_ == 0) channel->ready_.notify_all();
}

PdfResultSender PdfResultSender::clone() const {
  if (!channel_) return PdfResultSender(nullptr);
  std::lock_guard guard(channel_->lock_);
  ++channel_->senders_;
  return PdfResultSender(channel_);
}

PdfResultReceiver::~PdfResultReceiver() {
  if (!channel_) return;
  // `left` is declared before the guard, so the swapped-out values are destroyed after the lock is
  // released.
  std::deque<PdfResult> left;
  std::lock_guard guard(channel_->lock_);
  channel_->receiver_alive_ = false;
  left.swap(channel_->queue_);
}

std::optional<PdfResult> send_pdf_result(const PdfResultSender& sender, PdfResult value) {
  if (!sender.channel_) return value;
  PdfResultChannel& channel = *sender.channel_;
  std::lock_guard guard(channel.lock_);
  if (!channel.receiver_alive_) return value;
  channel.queue_.push_back(std::move(value));
  channel.ready_.notify_one();
  return std::nullopt;
}

std::optional<PdfResult> recv_pdf_result(PdfResultReceiver& receiver) {
  if (!receiver.channel_) return std::nullopt;
  PdfResultChannel& channel = *receiver.channel_;
  std::unique_lock guard(channel.lock_);
  channel.ready_.wait(guard, [&] { return !channel.queue_.empty() || channel.senders_ == 0; });
  // Values queued before the last sender went are still delivered; none comes back only when the
  // queue is empty as well.
  if (channel.queue_.empty()) return std::nullopt;
  PdfResult value = std::move(channel.queue_.front());
  channel.queue_.pop_front();
  return value;
}

}  // namespace brivane_host
