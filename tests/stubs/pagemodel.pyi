"""
The agent's page model: one survey kept in C++, and the choice of an element on it.
"""



UNCHANGED_JS: str = ...

BOXES_MOVING_JS: str = ...

HELD_NODE_JS: str = ...

DOCUMENT_LOADED_JS: str = ...

FIELD_VALUE_JS: str = ...

CHECKED_STATE_JS: str = ...

TEXT_RUNS_JS: str = ...

CONTROL_STATE_JS: str = ...

HELD_CONTROL_STATE_JS: str = ...

HELD_CHECKED_STATE_JS: str = ...

HELD_CHOSEN_STATE_JS: str = ...

MARK_BOXES_JS: str = ...

HELD_SURVEY_JS: str = ...

SURVEY_ENGINE_JS: str = ...

ORDINAL_WORDS: dict = ...

ORDINALS: dict = ...

RELATION_PHRASES: list = ...

def target_as_written(step: object | None) -> object:
    """
    The step's target words as written, before leading stop words were taken off ("click A" -> "A"); None when the step has no such target. ValueError as parse.
    """

def is_relational(target: object | None) -> bool:
    """Whether a target names a relation to another element."""

def beside_caption(runs: object | None, target: object | None, expected: object | None = '') -> object:
    """
    A spatial text target answered from the page's text runs (TEXT_RUNS_JS) when no element reads its caption: the text strategy's result for the value beside the caption, a refusal ('refused', 'why') when the caption stands more than once with different values, or None when no run reads the caption.
    """

def reads_as_value(expected: object | None, actual: object | None) -> bool:
    """
    Whether the text shown beside a caption reads as the value a step expects: one stands in the other as whole words and numbers, after the text strategy's normalising.
    """

def runs_leading_to(runs: object | None, target: object | None, key: object | None) -> object:
    """
    Of the text runs (TEXT_RUNS_JS), those whose path under key ('clickable': the summary, tab, menu item or option they stand in; 'select': the select their label names) leads somewhere and that read as the target does, one per element led to.
    """

class PageModel:
    """What one survey of the page saw, kept for the steps."""

    @staticmethod
    def survey(page: object | None) -> PageModel:
        """
        Survey the page (as DOMParser.extract_interactable_elements) into a model.
        """

    @property
    def dom_elements(self) -> list:
        """The interactable descriptors, as new dicts."""

    @property
    def text_elements(self) -> list:
        """The text descriptors, as new dicts."""

    @property
    def control_names(self) -> list:
        """
        The name the page gives each interactable descriptor (aria-labelledby, aria-label, its labels, ...), None where the survey read none; in the order of dom_elements.
        """

    @property
    def counts(self) -> tuple:
        """(interactable, text) descriptor counts."""

    def select_options(self, path: object | None) -> object:
        """
        The options, as [label, value, text] lists, of the select this survey saw at `path` (a descriptor's xpath); None when it saw none there, or two, or surveyed another way.
        """

    def texts_reading(self, target: object | None) -> list:
        """
        The visible text descriptors that read as the target does, whole (as a person reads, case folded, type words dropped); of texts inside one another, the innermost. New dicts, in document order.
        """

    def with_text_runs(self, runs: object | None) -> PageModel:
        """
        The same page with the text runs (TEXT_RUNS_JS) after its text elements, so that a caption that is no element of its own can anchor a relation. A new model.
        """

    def within(self, paths: object | None) -> PageModel:
        """
        The same page narrowed to the elements at or under any of the document paths (descriptors' xpath), so that a step can name one inside a part of the page. A new model.
        """

    def choose(self, parsed_instruction: object | None, strict: bool = False) -> tuple:
        """
        Choose the element a parsed instruction names: (result, strategy). The result is the strategy's, with the number of candidates under 'candidate_count' and the next three after the chosen one under 'runners_up' in place of the list, and the name the page gives the chosen one (control_names) under 'element_name'. With strict, an acting step whose text match has several candidates is refused: 'why' says so and 'ambiguous' lists them ({element, ordinal, caption}).
        """
