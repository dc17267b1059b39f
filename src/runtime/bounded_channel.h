#pragma once
// A multi-producer channel with a fixed number of buffered slots: a sender waits while
// they are all taken.

#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/system/error_code.hpp>

namespace dravin {

template <class Message>
using BoundedChannel = boost::asio::experimental::concurrent_channel<void(boost::system::error_code, Message)>;

}  // namespace dravin
