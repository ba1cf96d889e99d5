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

      def docs
        "* DOCS:\nThe documentation is not part of this build. Evaluate Ruby here: ~$kor~, ~args~, " \
        "~state~ and the locals of earlier commands are at hand."
      end

      def docs_search term = nil
        "* DOCS: no documentation matches #{term.inspect} in this build."
      end

      alias search docs_search

      def export_docs!
        "* DOCS: the documentation is not part of this build; nothing was exported."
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
