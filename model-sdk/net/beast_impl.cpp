// Beast and asio's TLS support are compiled once here (asio itself is in base/asio_impl.cpp).
#include <boost/asio/ssl/impl/src.hpp>
#include <boost/beast/src.hpp>
