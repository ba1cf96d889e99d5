# The console's docs helpers point into the guide the build puts beside the
# executable (docs/static/docs.html).

def test_docs_search_lists_the_matching_sections_with_their_anchors args, assert
  text = Kor::ConsoleEvaluator.docs_search "render targets"
  assert.true! text.include?("** Render targets:"), text
  assert.true! text.include?("#outputs-render-targets"), text
  missing = Kor::ConsoleEvaluator.docs_search "no such words anywhere"
  assert.true! missing.start_with?("* DOCS: no section"), missing
end

def test_docs_names_the_guide args, assert
  assert.true! Kor::ConsoleEvaluator.docs.include?("docs/static/docs.html")
end
