# HTTP requests for games: $kor.http_get and friends start a request and answer
# its result Hash at once; the engine's HTTP client fills it in over the next
# ticks (on the simulation thread, between two ticks of the game). A game polls
#   result[:complete], result[:http_response_code], result[:response_data],
#   result[:response_headers], result[:response_read], result[:response_total],
#   result[:error] (why a request failed)
# and cancels with result[:cancel] = true (the transfer stops at its next header
# or chunk and completes with code -1). A request the engine refused to start
# (a URL that is not http:// or https://, a header with a line break, no
# libcurl) answers nil. max_response_bytes, the last argument of each, caps the
# body of this request (nil: the cvar http.max_response_bytes); it is no keyword
# argument because mruby would take a Hash of form fields or headers given last
# for keywords.
module Kor
  class Runtime
    # The callbacks object of one request; the native binding calls it.
    class HTTPCallbacks
      attr_accessor :state

      def ready result
        @state = result
        return nil if result.nil?
        result[:cancel] = false
        result[:response_headers] = {}
        result[:response_data] = ""
        result
      end

      def http_response_header key, value
        state = @state
        return false unless state
        state[:response_headers][key] = value
        !state[:cancel]
      end

      def http_response_data data
        state = @state
        return false unless state
        state[:response_data] << data
        !state[:cancel]
      end

      def http_done
        @state = nil
      end
    end

    module HTTPServices
      def http_get url, extra_headers = nil, max_response_bytes = nil
        callbacks = HTTPCallbacks.new
        misc = __http_misc__
        headers = __http_headers__(extra_headers)
        callbacks.ready(if max_response_bytes
                          misc.http_get(callbacks, url.to_s, headers, max_response_bytes)
                        else
                          misc.http_get(callbacks, url.to_s, headers)
                        end)
      end

      def http_head url, extra_headers = nil, max_response_bytes = nil
        callbacks = HTTPCallbacks.new
        misc = __http_misc__
        headers = __http_headers__(extra_headers)
        callbacks.ready(if max_response_bytes
                          misc.http_head(callbacks, url.to_s, headers, max_response_bytes)
                        else
                          misc.http_head(callbacks, url.to_s, headers)
                        end)
      end

      # form_fields: a Hash (or pairs) of names and values, sent as
      # application/x-www-form-urlencoded.
      def http_post url, form_fields = nil, extra_headers = nil, max_response_bytes = nil
        fields = nil
        if form_fields
          fields = []
          form_fields.each { |key, value| fields << key.to_s << value.to_s }
        end
        callbacks = HTTPCallbacks.new
        misc = __http_misc__
        headers = __http_headers__(extra_headers)
        callbacks.ready(if max_response_bytes
                          misc.http_post(callbacks, url.to_s, headers, fields, max_response_bytes)
                        else
                          misc.http_post(callbacks, url.to_s, headers, fields)
                        end)
      end

      def http_post_body url, body, extra_headers = nil, max_response_bytes = nil
        callbacks = HTTPCallbacks.new
        misc = __http_misc__
        headers = __http_headers__(extra_headers)
        callbacks.ready(if max_response_bytes
                          misc.http_post_body(callbacks, url.to_s, headers, body.to_s, max_response_bytes)
                        else
                          misc.http_post_body(callbacks, url.to_s, headers, body.to_s)
                        end)
      end

      # Sends the game file file_name as the request body.
      def http_put url, file_name, extra_headers = nil, max_response_bytes = nil
        callbacks = HTTPCallbacks.new
        misc = __http_misc__
        headers = __http_headers__(extra_headers)
        callbacks.ready(if max_response_bytes
                          misc.http_put(callbacks, url.to_s, headers, file_name.to_s, max_response_bytes)
                        else
                          misc.http_put(callbacks, url.to_s, headers, file_name.to_s)
                        end)
      end

      # The machine's first non-loopback address, or nil.
      def get_local_ip_address
        __http_misc__.get_local_ip_address
      end

      private

      def __http_misc__
        @ffi_misc || raise("* ERROR:\nHTTP requests need the engine's native bindings.\n")
      end

      # Header lines "Name: value"; a Hash gives one line per pair.
      def __http_headers__ headers
        return nil if headers.nil?
        return headers.map { |name, value| "#{name}: #{value}" } if headers.is_a?(Hash)
        headers.map(&:to_s)
      end
    end

    include HTTPServices
  end
end
