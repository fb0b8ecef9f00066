export { CallDetail, type CallDetailProps } from './CallDetail';
export { prefetch_detail } from './prefetch';
