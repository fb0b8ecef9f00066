export * from './datetime';
export * from './numbers';
export * from './highlights';
export * from './records';
