# The runtime's services for games beyond the tick: game files (besides the
# readers and writers of Platform), JSON and XML documents, the window and the
# mouse cursor, text and sprite measurement, cvars, the console switch, shell
# commands and a few queries. Each is a thin method over the native FFI objects
# the runtime holds; window and cursor changes are records in this tick's frame,
# so they take effect when the render thread draws it.
module Kor
  class Runtime
    module Services
      SYSTEM_CURSORS = ["arrow", "ibeam", "wait", "hand"]

      # --- Files (paths are relative to the game) ---

      # Deletes a file the game wrote; nil when there is no such file.
      def delete_file path
        return nil unless stat_file(path)
        @ffi_file.delete __write_dir_path__(path)
      end

      def delete_file_if_exist path
        delete_file path
      end

      def delete_file_if_exist? path
        delete_file path
        true
      end

      def get_relative_game_dir
        base = get_base_dir
        dir = get_game_dir
        dir = dir[base.length..-1] if !base.empty? && dir.start_with?(base)
        dir = dir[2..-1] if dir.start_with?("./") || dir.start_with?(".\\")
        dir
      end

      # file_name inside the game directory named on the command line.
      def game_directory file_name
        dir = @production ? "" : cli_arguments[:korvane].to_s
        path = dir.empty? ? file_name.to_s : "#{dir}/#{file_name}"
        path = path[1..-1] while path.start_with?("/")
        path
      end

      # [pixels, w, h] (one 32-bit Integer per pixel), or nil.
      def load_image file_name
        @ffi_file ? @ffi_file.load_image(file_name.to_s) : nil
      end

      def get_pixels path
        image = load_image path
        return nil unless image
        { pixels: image[0], w: image[1], h: image[2] }
      end

      # The gameid of the metadata file, as the engine read it.
      def get_game_id
        id = @ffi_misc ? @ffi_misc.cvar_get("game_metadata.gameid") : nil
        id.nil? || id.to_s.empty? ? "hello-SDL" : id.to_s
      end

      def game_version
        @ffi_misc ? @ffi_misc.cvar_get("game_metadata.version") : nil
      end

      # --- Documents (nil for anything that does not parse) ---

      def parse_json text
        return nil if text.nil? || !@ffi_misc
        @ffi_misc.parse_json text.to_s
      end

      def parse_json_file file_name
        @ffi_misc ? @ffi_misc.parse_json_file(file_name.to_s) : nil
      end

      def parse_xml text, stripcontent = true
        return nil if text.nil? || !@ffi_misc
        @ffi_misc.parse_xml text.to_s, stripcontent
      end

      def parse_xml_file file_name, stripcontent = true
        @ffi_misc ? @ffi_misc.parse_xml_file(file_name.to_s, stripcontent) : nil
      end

      # --- Window and cursor ---

      def show_cursor
        return nil if @cursor_shown
        @cursor_shown = true
        @ffi_draw.toggle_cursor true if @ffi_draw
        nil
      end

      # The console keeps the cursor while it is up.
      def hide_cursor
        return nil unless @cursor_shown
        return nil if console_visible?
        @cursor_shown = false
        @ffi_draw.toggle_cursor false if @ffi_draw
        nil
      end

      def cursor_shown?
        !!@cursor_shown
      end

      def set_cursor file_name, hot_x = 0, hot_y = 0
        @ffi_draw.set_cursor file_name && file_name.to_s, hot_x.to_i, hot_y.to_i if @ffi_draw
        nil
      end

      # "arrow", "ibeam", "wait" or "hand".
      def set_system_cursor type
        name = type.to_s
        unless SYSTEM_CURSORS.include?(name)
          log_warn "* WARNING: ~$kor.set_system_cursor~ knows #{SYSTEM_CURSORS.join(", ")}; got #{type.inspect}."
        end
        @ffi_draw.set_system_cursor name if @ffi_draw
        nil
      end

      # 0 free, 1 grabbed, 2 relative mode.
      def set_mouse_grab value
        value = value.to_i
        return nil if value == @mouse_grab
        @mouse_grab = value
        @ffi_draw.set_mouse_grab value if @ffi_draw
        nil
      end

      def set_window_fullscreen enable = true
        enable = !!enable
        return nil if enable == !!@window_fullscreen
        @window_fullscreen = enable
        if @ffi_draw
          @ffi_draw.toggle_fullscreen enable
          # The grab is applied again to the window in its new state.
          @ffi_draw.set_mouse_grab 0
          @ffi_draw.set_mouse_grab @mouse_grab.to_i
        end
        nil
      end

      def window_fullscreen?
        !!@window_fullscreen
      end

      def set_window_title title
        @ffi_draw.set_window_title title.nil? ? "" : title.to_s if @ffi_draw
        nil
      end

      def set_window_scale scale
        @ffi_draw.set_window_scale scale if @ffi_draw
        nil
      end

      def openurl url
        @ffi_draw.openurl url.to_s if @ffi_draw
        nil
      end

      # The next draw of path loads the file again.
      def reset_sprite path
        @ffi_draw.unload_sprite path.to_s if @ffi_draw
        nil
      end

      # --- Measurement ---

      # [width, height] of the text in logical units, measured at the size a
      # label with the same size_enum and size_px draws (size_px when it is
      # above 0, else 22 + 2 * size_enum pixels) and broken into the lines it
      # draws ("\n", and max_width); line_spacing spaces them as the label does.
      def calcstringbox str, size_enum_arg = 0, font_arg = "font.ttf", size_enum: nil, size_px: nil, font: nil,
                        max_width: nil, line_spacing: nil
        size = size_enum.nil? ? size_enum_arg : size_enum
        font = font_arg if font.nil?
        return [0.0, 0.0] unless @ffi_misc
        font = (font || "font.ttf").to_s
        if max_width.nil? && line_spacing.nil?
          return @ffi_misc.calcstringbox(str.to_s, size.to_f, font) if size_px.nil?
          return @ffi_misc.calcstringbox(str.to_s, size.to_f, font, size_px.to_f)
        end
        @ffi_misc.calcstringbox str.to_s, size.to_f, font, (size_px || -1).to_f, max_width, line_spacing
      end

      # [width, height] of the image file.
      def calcspritebox path
        @ffi_misc ? @ffi_misc.calcspritebox(path.to_s) : nil
      end

      # --- Other services ---

      def register_cvar name, desc, type, default
        return false unless @ffi_misc
        @ffi_misc.cvar_register name.to_s, desc.to_s, type.to_s, default.to_s
      end

      # Loads the native extension NAME.so from the game's files and runs its
      # entry point; true when it initialised, false (the reason in the log)
      # otherwise.
      def dlopen name
        return false unless @ffi_misc
        @ffi_misc.kor_dlopen name.to_s
      end

      # The console stays shut (and Ctrl+R no longer resets the game) until
      # enable_console.
      def disable_console
        hide_console
        @console_disabled = true
        @reset_via_ctrl_r = false
        nil
      end

      def enable_console
        @console_disabled = false
        @reset_via_ctrl_r = true
        nil
      end

      def console_disabled?
        !!@console_disabled
      end

      # Runs cmd through /bin/sh and answers what it wrote to standard output.
      # The tick waits for the command.
      def exec cmd
        IO.popen(cmd.to_s) { |io| io.read.to_s }
      end

      def system cmd
        puts exec(cmd)
      end

      def queue_key_up key
        @key_up_queue << key.to_sym
        nil
      end

      private

      # A game path as the write directory sees it: the write directory is the
      # game directory in a production build and the base directory otherwise.
      def __write_dir_path__ path
        return path.to_s if @production
        dir = get_relative_game_dir
        dir.empty? ? path.to_s : "#{dir.chomp("/")}/#{path}"
      end
    end

    include Services
  end
end
