// What bench/page-probe.ts measures inside the page and posts to bench/catalogue-page.ts.

/** How long the idle page is watched, and the interval after which a frame counts as late. */
export const IDLE_MS = 1500;
export const LATE_FRAME_MS = 25;

export interface ProbePlan {
  /** Where the figures are posted. */
  report: string;
}

/** The time to the end of the frame that shows an answer, and in that frame the page's script and the rendering after it. */
export interface Answer {
  total: number;
  script: number;
  /** Not a number where the answer came in a later frame. */
  render: number;
  /** Cards put into the grid. */
  added: number;
}

/** What the probe posts, in ms of performance.now() unless said otherwise. */
export interface ProbeFigures {
  viewport: string;
  columns: number;
  hasFocus: boolean;
  idleCallbacks: boolean;
  /** The list's reply resolving to the end of the first frame that draws cards. */
  arrivalToCards: Answer;
  cardsInView: number;
  /** The longest interval between frame starts in the 2 s after the list's arrival. */
  longestFrame: number;
  /** The longest animation frame that Chromium reports in those 2 s; 0 where there is none or no such API. */
  longestLoaf: number;
  /**
   * The list's arrival to the first timer after its frame, and to the first after all the work that
   * it set off, search index included; null where the timers would take the idle callbacks' time.
   */
  arrivalToInput: number | null;
  arrivalToDone: number | null;
  /** While the search field has the focus and nothing happens: main-thread ms from a frame's start to its end. */
  idleFrameMedian: number;
  idleFrameMax: number;
  idleLongestInterval: number;
  /** Frames that came more than LATE_FRAME_MS after the one before, in IDLE_MS. */
  idleLateFrames: number;
  /** A key typed into the empty field, in every round, to the end of the frame that shows its list. */
  keystrokes: Answer[];
  found: string;
  /** The clear button, in every round, to the end of the frame that shows the whole list again. */
  clears: Answer[];
  /** Elements in the page with the whole list shown. */
  elements: number;
}

