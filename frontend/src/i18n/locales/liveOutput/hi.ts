import type { Catalogue } from '../en';

const liveOutput: NonNullable<Catalogue['liveOutput']> = {};

export default liveOutput;
