// English texts of the "liveOutput" section (reference for the other languages).
const liveOutput = {};

export default liveOutput;
