// A user's text set inside a sentence of the interface, isolated from the sentence's writing
// direction (a Latin title inside an Arabic sentence keeps its quotes and its order).
export const isolated = (text: string): string => `\u2068${text}\u2069`;
