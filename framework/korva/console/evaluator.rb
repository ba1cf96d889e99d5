# Evaluates console commands inside the running game. Local variables survive
# from one command to the next: each command's text is wrapped so that it
# first assigns the locals kept so far and, however it ends, stores every local
# it has back into `locals`. The interpreter has no Binding; the wrapped text
# runs with instance_eval on this class, so `def` in a command defines a helper
# for later commands.
module Kor
  class ConsoleEvaluator
    HELPERS = [:args, :kor, :state, :wizards, :docs, :docs_search, :search, :export_docs!, :locals, :puts]

    @locals = {}

    class << self
      def locals
        @locals
      end

      def args
        $args
      end

      def kor
        $kor
      end

      def state
        $state
      end

      def wizards
        $wizards
      end

      # The guide, built beside the executable (and served by the development
      # server while the game runs).
      GUIDE_PAGE = "docs/static/docs.html"

      def docs
        "* DOCS:\nThe guide is #{GUIDE_PAGE} beside the executable#{__guide_url__ ? ", and #{__guide_url__} while the game runs" : ""}.\n" \
        "~docs_search \"words\"~ lists its sections whose titles hold the words."
      end

      def docs_search term = nil
        html = $kor.respond_to?(:read_file) ? $kor.read_file(GUIDE_PAGE) : nil
        return "* DOCS: the guide (#{GUIDE_PAGE}) is not beside the executable." unless html
        words = term.to_s.downcase.split(" ")
        hits = __guide_sections__(html).select { |id, title| words.all? { |word| title.downcase.include?(word) } }
        return "* DOCS: no section of the guide matches #{term.inspect}." if hits.empty?
        base = __guide_url__ || GUIDE_PAGE
        lines = hits.first(20).map { |id, title| "** #{title}: #{base}##{id}" }
        "* DOCS: sections matching #{term.inspect}:\n#{lines.join("\n")}"
      end

      alias search docs_search

      def export_docs!
        "* DOCS: the guide is already a file: #{GUIDE_PAGE} beside the executable."
      end

      # [id, title] of every heading of the guide page.
      def __guide_sections__ html
        sections = []
        html.split("<h")[1..-1].to_a.each do |chunk|
          next unless chunk.start_with?("1 id=", "2 id=", "3 id=", "4 id=")
          id = chunk[6..-1].to_s.split("\"").first.to_s
          head = chunk.split("</h").first.to_s
          title = head[(head.index(">") || -1) + 1..-1].to_s
          text = ""
          inside = false
          title.each_char do |c|
            if c == "<" then inside = true
            elsif c == ">" then inside = false
            elsif !inside then text << c
            end
          end
          text = text.gsub("&amp;", "&").gsub("&lt;", "<").gsub("&gt;", ">").gsub("&quot;", "\"").gsub("&#x27;", "'")
          sections << [id, text.strip] unless id.empty?
        end
        sections
      end

      def __guide_url__
        port = $kor.respond_to?(:server_port) ? $kor.server_port : nil
        port ? "http://localhost:#{port}/docs.html" : nil
      end

      # puts in a command writes to the log, which the console shows.
      def puts *objects
        objects = [""] if objects.empty?
        objects.flatten.each do |object|
          $kor.respond_to?(:log_info) ? $kor.log_info(object.to_s) : Kernel.puts(object)
        end
        nil
      end

      def evaluate __command__
        instance_eval __wrap__(__command__.to_s)
      end

      # The value of an expression, without keeping its locals (Tab completion
      # evaluates the receiver of a method name).
      def evaluate_quietly __expression__
        __prelude__ = @locals.keys.map { |name| "#{name} = locals[#{name.inspect}]" }.join("; ")
        instance_eval "#{__prelude__}; #{__expression__}"
      end

      # Names Tab offers without a receiver.
      def autocomplete_methods
        names = HELPERS + @locals.keys
        begin
          names += global_variables
        rescue NoMethodError
          nil
        end
        names
      end

      private

      def __wrap__ command
        @locals[:args] = $args unless @locals.key?(:args)
        @locals[:kor] = $kor unless @locals.key?(:kor)
        prelude = @locals.keys.map { |name| "#{name} = locals[#{name.inspect}]" }.join("; ")
        # The command starts on the first line, so a syntax error names its
        # own line numbers.
        "#{prelude}; begin #{command}\nensure\n" \
        "local_variables.each { |__name__| locals[__name__] = eval(__name__.to_s) unless " \
        "__name__.to_s.start_with?(\"__\") }\nend\n"
      end
    end
  end
end
