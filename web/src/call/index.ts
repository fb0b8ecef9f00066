export { CallDetail, type CallDetailProps } from './CallDetail';
