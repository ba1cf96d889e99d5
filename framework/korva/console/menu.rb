# The console's buttons: a few rows at the top right, placed on the layout
# grid, two columns wide and one row high, each row ending at the last column.
# A click inside a button is taken from the game and runs the button's action.
module Kor
  class Console
    class Menu
      TEXT_SIZE_ENUM = -3
      WRAP_WIDTH = 5

      attr_reader :console
      attr_accessor :menu_shown

      def initialize console
        @console = console
        @menu_shown = false
        @rows = nil
        @rows_for = nil
      end

      # Rows of [label, action] pairs for the current state.
      def rows
        key = [@menu_shown, production?]
        return @rows if @rows_for == key
        @rows_for = key
        @rows = if production?
                  [[["start replay", :start_replay], ["record gameplay", :record_gameplay],
                    ["close console", :close_console]],
                   [["scroll up", :scroll_up], ["scroll down", :scroll_down], ["scroll end", :scroll_end]]]
                elsif !@menu_shown
                  [[["show menu", :show_menu]]]
                else
                  [[["scroll up", :scroll_up], ["scroll down", :scroll_down], ["scroll end", :scroll_end],
                    ["close console", :close_console], ["hide menu", :hide_menu]],
                   [["record gameplay", :record_gameplay], ["start replay", :start_replay],
                    ["framerate diagnostics", :framerate_diagnostics], ["reset game", :reset_game]],
                   [["docs", :docs], ["itch wizard", :itch_wizard]]]
                end
      end

      # The buttons with their rectangles on the layout.
      def buttons layout
        result = []
        last_col = layout.col_max_index
        rows.each_with_index do |row, row_index|
          row.each_with_index do |(label, action), index|
            col = last_col - 2 * (row.length - index) + 1
            rect = layout.rect(row: row_index, col: col, w: 2, h: 1)
            result << { label: label, action: action, rect: rect }
          end
        end
        result
      end

      def tick args
        return unless @console.visible?
        layout = args.layout
        return unless layout
        placed = buttons(layout)
        mouse = args.inputs.mouse
        click = mouse.click
        if click
          hit = placed.find { |button| __inside__(click, button[:rect]) }
          if hit
            mouse.click = nil
            run hit[:action]
          end
        end
        __render__ args, placed
      end

      def run action
        __send__ "__#{action}__".to_sym
      rescue Exception => e
        @console.add_text "* EXCEPTION: The console button failed: #{e.message}"
      end

      private

      def production?
        runtime = $kor
        runtime.respond_to?(:production?) && runtime.production?
      end

      def __inside__ point, rect
        point.x >= rect[:x] && point.x <= rect[:x] + rect[:w] && point.y >= rect[:y] && point.y <= rect[:y] + rect[:h]
      end

      def __render__ args, placed
        reserved = args.outputs.reserved
        alpha = (255 * @console.slide_progress).to_i
        style = @console.font_style
        line_height = style.line_height_px_for(TEXT_SIZE_ENUM)
        placed.each do |button|
          rect = button[:rect]
          reserved << { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 0, g: 0, b: 0, a: alpha,
                        primitive_marker: :solid }
          reserved << { x: rect[:x], y: rect[:y], w: rect[:w], h: rect[:h], r: 255, g: 255, b: 255, a: alpha,
                        primitive_marker: :border }
          lines = Console.wrap_words(button[:label], WRAP_WIDTH)
          top = rect[:y] + rect[:h] / 2 + line_height * lines.length / 2
          lines.each_with_index do |line, index|
            reserved << { x: rect[:x] + rect[:w] / 2, y: top - line_height * index, text: line, font: style.font,
                          size_enum: TEXT_SIZE_ENUM, alignment_enum: 1, vertical_alignment_enum: 2, r: 255, g: 255,
                          b: 255, a: alpha, primitive_marker: :label }
          end
        end
      end

      # --- Actions ---

      def __show_menu__
        @menu_shown = true
      end

      def __hide_menu__
        @menu_shown = false
      end

      def __record_gameplay__
        $recording.start_recording 100
      end

      def __start_replay__
        $recording.start_replay "replay.txt", speed: 1
      end

      def __close_console__
        @console.hide
      end

      def __scroll_up__
        @console.scroll_up_half
      end

      def __scroll_down__
        @console.scroll_down_half
      end

      def __scroll_end__
        @console.scroll_to_bottom
      end

      def __reset_game__
        $kor.reset
      end

      def __framerate_diagnostics__
        runtime = $kor
        report = runtime.respond_to?(:framerate_get_diagnostics) ? runtime.framerate_get_diagnostics : nil
        rate = runtime.respond_to?(:current_framerate) ? runtime.current_framerate : 60
        text = "* FRAMERATE DIAGNOSTICS\n** Current frame rate: #{rate}\n"
        text += report ? "** Captured when the rate dropped:\n#{report}" : "** Nothing captured: the frame rate has not dropped below 30 fps."
        @console.add_text text
      end

      def __docs__
        @console.add_text ConsoleEvaluator.docs
      end

      def __itch_wizard__
        @console.add_text "* INFO: The packaging wizard is not part of this build."
      end
    end
  end
end
