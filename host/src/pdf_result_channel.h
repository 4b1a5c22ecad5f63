// The channel on which PDF export hands its outcome from the web view's thread
// to the worker that waits for it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/result.h"

namespace brivane_host {

// Success, or failure with its text.
using PdfResult = shell::Result<void>;

class PdfResultSender;
class PdfResultReceiver;

// An unbounded first-in-first-out channel of PdfResult values with any number
// of senders and one receiver. Values sent before the last sender went are
// still delivered.
class PdfResultChannel {
 public:
  // A new channel with one sender and its receiver.
  static std::pair<PdfResultSender, PdfResultReceiver> open();

 private:
  friend class PdfResultSender;
  friend class PdfResultReceiver;
  friend std::optional<PdfResult> send_pdf_result(const PdfResultSender&, PdfResult);
  friend std::optional<PdfResult> recv_pdf_result(PdfResultReceiver&);

  std::mutex lock_;
  std::condition_variable ready_;
  std::deque<PdfResult> queue_;
  std::size_t senders_ = 0;
  bool receiver_alive_ = true;
};

class PdfResultSender {
 public:
  PdfResultSender(PdfResultSender&& other) noexcept = default;
  PdfResultSender& operator=(PdfResultSender&& other) noexcept;
  PdfResultSender(const PdfResultSender&) = delete;
  PdfResultSender& operator=(const PdfResultSender&) = delete;
  ~PdfResultSender();

  // Another sender of the same channel.
  PdfResultSender clone() const;

 private:
  friend class PdfResultChannel;
  friend std::optional<PdfResult> send_pdf_result(const PdfResultSender&, PdfResult);
  explicit PdfResultSender(std::shared_ptr<PdfResultChannel> channel);
  void release();
  std::shared_ptr<PdfResultChannel> channel_;
};

class PdfResultReceiver {
 public:
  PdfResultReceiver(PdfResultReceiver&& other) noexcept = default;
  PdfResultReceiver& operator=(PdfResultReceiver&&) = delete;
  PdfResultReceiver(const PdfResultReceiver&) = delete;
  PdfResultReceiver& operator=(const PdfResultReceiver&) = delete;
  ~PdfResultReceiver();

 private:
  friend class PdfResultChannel;
  friend std::optional<PdfResult> recv_pdf_result(PdfResultReceiver&);
  explicit PdfResultReceiver(std::shared_ptr<PdfResultChannel> channel)
      : channel_(std::move(channel)) {}
  std::shared_ptr<PdfResultChannel> channel_;
};

// Never blocks. Gives the value back when the receiver is gone.
std::optional<PdfResult> send_pdf_result(const PdfResultSender& sender, PdfResult value);
// Blocks until a value is there; none once every sender is gone and nothing is left.
std::optional<PdfResult> recv_pdf_result(PdfResultReceiver& receiver);
inline void drop_pdf_result_sender(PdfResultSender sender) { (void)sender; }
inline void drop_pdf_result_receiver(PdfResultReceiver receiver) { (void)receiver; }

}  // namespace brivane_host
